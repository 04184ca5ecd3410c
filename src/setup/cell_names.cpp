// The names of cells for people and the rendering of cell values.
#include "setup/cell_names.h"

#include <cstdio>

#include "setup/arguments.h"
#include "setup/output.h"
#include "setup/replies.h"

namespace vesk::setup {

namespace {

// Built by appending: g++ 12 warns falsely (-Wrestrict) on "'" + text + "'" at -O3.
std::string quoted(char mark, const std::string& text) {
  // The mark both opens and closes the text, so quoted('\'', "a") gives 'a' with single quotes on
  // both sides.
  std::string out(1, mark);
  out += text;
  out += mark;
  return out;
}

// Reads the bytes as a little-endian unsigned number by walking from the last byte to the first
// and shifting the total left by eight before each OR, so {0x01, 0x02, 0x03, 0x04} gives
// 0x04030201. Callers pass four or eight bytes; more than eight would shift the first ones out.
std::uint64_t load_le(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) {
    value = (value << 8) | bytes[i];
  }
  return value;
}

}  // namespace

CellMeaning describe_cell(std::uint8_t command, std::uint8_t subcode, std::uint8_t group,
                          std::uint8_t item) {
  const protocol::CellId* id =
      protocol::find_cell_id(protocol::find_datagram_kind(command, subcode), group, item);
  // Any lookup that yields no cell, whether the kind or the cell is unknown, falls back to the
  // name "unknown" and the raw hexadecimal form.
  if (id == nullptr) {
    return {"unknown", ValueForm::kRaw};
  }
  return {id->name, id->form};
}

const char* datagram_kind_name(std::uint8_t command, std::uint8_t subcode) {
  const protocol::DatagramKind* kind = protocol::find_datagram_kind(command, subcode);
  return kind == nullptr ? "unknown" : kind->name;
}

std::string escape_text(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (std::uint8_t b : bytes) {
    switch (b) {
      case '\r':
        text += "\\r";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\t':
        text += "\\t";
        break;
      case '\\':
        text += "\\\\";
        break;
      default:
        // Only bytes 0x20 to 0x7E pass through as they are; 0x7F and every byte from 0x80 up
        // become a four-character \xNN escape, which with its terminating NUL fills the five-byte
        // buffer exactly.
        if (b >= 0x20 && b < 0x7F) {
          text += static_cast<char>(b);
        } else {
          char escaped[5];
          std::snprintf(escaped, sizeof escaped, "\\x%02x", b);
          text += escaped;
        }
    }
  }
  return text;
}

std::string trim_right(std::string text) {
  // Only trailing newline, carriage return, blank and tab are removed; leading and inner white
  // space stay, and an all-blank text becomes empty.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                           text.back() == '\t')) {
    text.pop_back();
  }
  return text;
}

std::string format_value(ValueForm form, std::span<const std::uint8_t> value) {
  char text[64];
  switch (form) {
    case ValueForm::kText:
      return quoted('"', escape_text(value));
    case ValueForm::kNumber:
    case ValueForm::kStatus:
      // A number or status is shown in decimal only when it is one byte long; any other length
      // breaks out to the hexadecimal fallback at the end.
      if (value.size() == 1) {
        return std::to_string(value[0]);
      }
      break;
    case ValueForm::kCharacter:
      if (value.size() == 1) {
        return quoted('\'', escape_text(value));
      }
      break;
    case ValueForm::kIpv4:
      if (value.size() == 4) {
        return ipv4_text({value[0], value[1], value[2], value[3]});
      }
      break;
    case ValueForm::kMac:
      if (value.size() == 6) {
        return mac_text({value[0], value[1], value[2], value[3], value[4], value[5]});
      }
      break;
    case ValueForm::kBlocks:
      if (value.size() == 4 || value.size() == 8) {
        // The count is read little-endian, so the bytes 0x10 0x00 0x00 0x00 give "16 blocks ("
        // followed by human_size of 16 and ")".
        const std::uint64_t blocks = load_le(value);
        return std::to_string(blocks) + " blocks (" + human_size(blocks) + ")";
      }
      break;
    case ValueForm::kDateTime:
      if (value.size() == 8) {
        // The year is the first two bytes, low byte first (0x01, 0x02 gives 513), then one byte
        // each for month, day, hour, minute and second; the eighth byte is not shown.
        std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u",
                      static_cast<unsigned>(value[0] | (value[1] << 8)), value[2], value[3],
                      value[4], value[5], value[6]);
        return text;
      }
      break;
    case ValueForm::kRaw:
      break;
  }
  // Every form whose length check failed ends here, as does kRaw: an empty value becomes
  // "(empty)", anything else hexadecimal.
  return value.empty() ? "(empty)" : to_hex(value);
}

}  // namespace vesk::setup
