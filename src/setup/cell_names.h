// Names and value forms of the cells of every datagram kind, for people reading decoded
// datagrams, from the protocol's cell tables. The same (group, item) means different things in
// different kinds: (3,2) is the credential status in a reply and the first account text in a
// setup command.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "protocol/cells.h"

namespace vesk::setup {

// How a cell's value is shown: text with control characters escaped, a number or status in
// decimal, a character quoted, addresses dotted or with colons, block counts with their size,
// dates in ISO form, anything else in hexadecimal.
using ValueForm = protocol::CellForm;

struct CellMeaning {
  const char* name;  // "unknown" for a cell this datagram kind does not carry
  ValueForm form;
};

// The meaning of cell (group, item) in a datagram of this command and subcode.
CellMeaning describe_cell(std::uint8_t command, std::uint8_t subcode, std::uint8_t group,
                          std::uint8_t item);

// "discovery reply", "setup command", ... or "unknown".
const char* datagram_kind_name(std::uint8_t command, std::uint8_t subcode);

// The value in its form; a value whose length does not suit the form is shown in hexadecimal.
std::string format_value(ValueForm form, std::span<const std::uint8_t> value);

// Bytes as text with \r, \n, \t, \\ and \xNN escapes for everything not printable ASCII.
std::string escape_text(std::span<const std::uint8_t> bytes);

// Text with trailing white space (line ends, blanks) removed: serial numbers and revisions come
// with their line end.
std::string trim_right(std::string text);

}  // namespace vesk::setup
