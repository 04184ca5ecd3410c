// Look-up of the embedded page files.
#include "setup/web/assets.h"

namespace vesk::setup::web {

const Asset* find_asset(std::string_view path) {
  if (path == "/") {
    path = "/index.html";
  }
  for (std::size_t i = 0; i < kAssetCount; ++i) {
    if (kAssets[i].path == path) {
      return &kAssets[i];
    }
  }
  return nullptr;
}

}  // namespace vesk::setup::web
