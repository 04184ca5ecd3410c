// The page of vesk-setup serve (HTML, style sheet, script), embedded in the binary at build time
// from the plain files beside this header, so that the page works on a PC with no network.
#pragma once

#include <cstddef>
#include <string_view>

namespace vesk::setup::web {

struct Asset {
  std::string_view path;  // "/index.html"
  std::string_view type;  // media type for Content-Type
  std::string_view body;
};

// Made by embed.cmake from the page's files.
extern const Asset kAssets[];
extern const std::size_t kAssetCount;

// The embedded file served at `path` ("/" is "/index.html"), or null.
const Asset* find_asset(std::string_view path);

}  // namespace vesk::setup::web
