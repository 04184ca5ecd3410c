-- Wireshark dissector for the appliance setup protocol of vesk (UDP 11000 requests, 11001
-- replies and announcements).
--
-- Install: copy this file into Wireshark's personal Lua plugins folder,
--   mkdir -p ~/.local/lib/wireshark/plugins && cp vesk.lua ~/.local/lib/wireshark/plugins/
-- or load it for one run: wireshark -X lua_script:vesk.lua capture.pcap
--                         tshark -X lua_script:vesk.lua -r capture.pcap -O vesk
--
-- A datagram is a 20-byte header (command, subcode, a 6-byte address, an 8-byte key, the payload
-- length, little-endian), the payload of cells (group, item, 4-byte little-endian length, value)
-- scrambled with a key, and 2 checksum bytes: the last two bytes of the MD5 digest of the
-- scrambled payload. Byte i of the payload is rotated right by the three low bits of key byte
-- i mod 8 when scrambled, and left again when read.
--
-- A request is unscrambled with the key in its own header. A reply carries no key: it is
-- unscrambled with the key of the request it answers. Each requester (the IPv4 address that a
-- reply names in its header) keeps a table of its recent requests; a reply is matched, newest
-- request first, to one of the same kind (2/1 -> 2/2, 2/3 -> 2/4, 5/1 -> 5/2, 6/1 -> 6/2) whose
-- key unscrambles it into cells that fill the payload exactly and are all cells of the reply's
-- kind (status cells holding one byte 0, 1 or 2), as vesk-setup matches its replies.
-- Discovery replies and announcements are not scrambled (their key is zero).
--
-- Cells are named as "vesk-setup decode" names them.

local vesk = Proto("vesk", "vesk appliance setup protocol")

local f = vesk.fields
f.kind = ProtoField.string("vesk.kind", "Kind")
f.command = ProtoField.uint8("vesk.command", "Command")
f.subcode = ProtoField.uint8("vesk.subcode", "Subcode")
f.address = ProtoField.bytes("vesk.address", "Address")
f.address_mac = ProtoField.ether("vesk.address.mac", "Appliance MAC address")
f.address_ipv4 = ProtoField.ipv4("vesk.address.ipv4", "Requester")
f.key = ProtoField.bytes("vesk.key", "Key")
f.length = ProtoField.uint32("vesk.length", "Payload length")
f.payload = ProtoField.bytes("vesk.payload", "Payload (scrambled)")
f.checksum = ProtoField.bytes("vesk.checksum", "Checksum")
f.checksum_status = ProtoField.string("vesk.checksum.status", "Checksum status")
f.checksum_expected = ProtoField.bytes("vesk.checksum.expected", "Expected checksum")
f.unscramble_key = ProtoField.bytes("vesk.unscramble_key", "Unscrambled with key")
f.request_frame = ProtoField.framenum("vesk.request_frame", "Answers the request in frame")
f.state = ProtoField.string("vesk.state", "State")
f.trailing = ProtoField.uint32("vesk.trailing", "Bytes after the checksum")
f.cell = ProtoField.bytes("vesk.cell", "Cell")
f.cell_group = ProtoField.uint8("vesk.cell.group", "Group")
f.cell_item = ProtoField.uint8("vesk.cell.item", "Item")
f.cell_name = ProtoField.string("vesk.cell.name", "Name")
f.cell_length = ProtoField.uint32("vesk.cell.length", "Length")
f.cell_present = ProtoField.uint32("vesk.cell.present", "Bytes present")
f.cell_bytes = ProtoField.bytes("vesk.cell.bytes", "Value bytes")
f.cell_hex = ProtoField.string("vesk.cell.hex", "Value in hexadecimal")
f.cell_value = ProtoField.string("vesk.cell.value", "Value")

local e_bad_checksum = ProtoExpert.new("vesk.checksum.bad", "Bad checksum", expert.group.CHECKSUM,
                                       expert.severity.ERROR)
local e_truncated = ProtoExpert.new("vesk.truncated", "Datagram cut short", expert.group.MALFORMED,
                                    expert.severity.ERROR)
local e_no_request = ProtoExpert.new("vesk.no_request",
                                     "No request in this capture matches this reply; cells left scrambled",
                                     expert.group.SEQUENCE, expert.severity.WARN)
vesk.experts = {e_bad_checksum, e_truncated, e_no_request}

local HEADER = 20
local PAYLOAD_MAX = 1004
local VALUE_MAX = 1024 -- as vesk-setup decode stores a value

-- ---------------------------------------------------------------------------------------------
-- The kinds of datagram and their cells: name and how the value is shown.

local TEXT, NUMBER, CHARACTER, IPV4, MAC, BLOCKS, DATETIME =
  "text", "number", "character", "ipv4", "mac", "blocks", "datetime"

local function cells(list)
  local t = {}
  for _, c in ipairs(list) do t[c[1] * 256 + c[2]] = {name = c[3], form = c[4]} end
  return t
end

local credentials = {{3, 0, "user id", TEXT}, {3, 1, "password", TEXT}}

local KINDS = {
  [0x0101] = {name = "discovery request", cells = {}},
  [0x0102] = {name = "discovery reply", cells = cells {
    {2, 0, "model", TEXT}, {2, 1, "host name", TEXT}, {2, 2, "firmware", TEXT},
    {2, 3, "serial number", TEXT}, {2, 9, "disk present", NUMBER},
    {1, 0, "address mode (0 static, 1 DHCP)", NUMBER}, {1, 1, "MAC address", MAC},
    {1, 2, "IPv4 address", IPV4}, {1, 3, "gateway", IPV4}, {1, 4, "netmask", IPV4},
    {1, 5, "broadcast address", IPV4}, {1, 6, "DNS servers", TEXT}, {1, 8, "interface", TEXT},
    {1, 9, "producer", TEXT}, {1, 10, "eth0 address", IPV4}, {1, 11, "eth0 netmask", IPV4}}},
  [0x0107] = {name = "announcement", cells = cells {
    {1, 1, "MAC address", MAC}, {1, 2, "IPv4 address", IPV4}}},
  [0x0201] = {name = "server information request", cells = cells(credentials)},
  [0x0202] = {name = "server information reply", cells = cells {
    {3, 2, "credential status", NUMBER}, {0, 1, "result", NUMBER}, {4, 0, "tray", NUMBER},
    {4, 1, "disk size", BLOCKS}, {4, 2, "disk model", TEXT}, {4, 3, "disk revision", TEXT},
    {4, 4, "tray state", CHARACTER}, {5, 0, "RAID level", CHARACTER}, {5, 1, "RAID size", BLOCKS},
    {5, 2, "RAID status", TEXT}, {6, 0, "FTP", CHARACTER}, {7, 0, "iTune", CHARACTER},
    {8, 0, "Photo", CHARACTER}, {9, 0, "BT", CHARACTER}, {1, 13, "web port", TEXT},
    {1, 15, "web SSL port", TEXT}, {1, 14, "web server", NUMBER},
    {11, 1, "post-create program", TEXT}, {4, 5, "share folder", TEXT},
    {0, 2, "daemon version", TEXT}}},
  [0x0203] = {name = "setup command", cells = cells {
    {0, 0, "sub-function", NUMBER}, {1, 0, "address mode (0 static, 1 DHCP)", NUMBER},
    {1, 2, "IPv4 address", IPV4}, {1, 3, "gateway", IPV4}, {1, 4, "netmask", IPV4},
    {1, 6, "DNS servers", TEXT}, {2, 1, "host name", TEXT}, {2, 5, "date and time", DATETIME},
    {6, 0, "FTP switch", NUMBER}, {7, 0, "iTune switch", NUMBER}, {8, 0, "Photo switch", NUMBER},
    {9, 0, "BT switch", NUMBER}, {5, 0, "RAID type", CHARACTER},
    {3, 2, "first account text", TEXT}, {3, 3, "second account text", TEXT},
    {3, 0, "user id", TEXT}, {3, 1, "password", TEXT}}},
  [0x0204] = {name = "setup reply", cells = cells {
    {2, 5, "time set", NUMBER}, {5, 0, "RAID created", NUMBER},
    {3, 2, "credential status", NUMBER}, {0, 1, "result", NUMBER}}},
  [0x0501] = {name = "maintenance request", cells = cells {
    {11, 0, "maintenance function", NUMBER}, {3, 0, "user id", TEXT}, {3, 1, "password", TEXT}}},
  [0x0502] = {name = "maintenance reply", cells = cells {
    {0, 1, "credential status", NUMBER},
    {11, 3, "format (0 accepted, 1 done, 2 failed)", NUMBER},
    {11, 5, "install (0 accepted, 1 done, 2 failed)", NUMBER},
    {11, 6, "self-update (0 accepted, 1 done, 2 failed)", NUMBER}}},
  [0x0601] = {name = "factory MAC request", cells = cells {
    {1, 16, "new MAC address", TEXT}, {3, 0, "user id", TEXT}, {3, 1, "password", TEXT}}},
  [0x0602] = {name = "factory MAC reply", cells = cells {
    {0, 1, "result (1 written, 2 not in factory mode)", NUMBER},
    {3, 2, "credential status", NUMBER}}},
}

-- The keyed replies, the request kind each answers, and the cells a reply of the kind may hold
-- (true: a status cell, one byte 0, 1 or 2).
local REPLIES = {
  [0x0202] = {request = 0x0201, tags = {[0x0302] = true, [0x0001] = true, [0x0400] = false,
    [0x0401] = false, [0x0402] = false, [0x0403] = false, [0x0404] = false, [0x0405] = false,
    [0x0500] = false, [0x0501] = false, [0x0502] = false, [0x0600] = false, [0x0700] = false,
    [0x0800] = false, [0x0900] = false, [0x010D] = false, [0x010E] = false, [0x010F] = false,
    [0x0B01] = false, [0x0002] = false}},
  [0x0204] = {request = 0x0203, tags = {[0x0205] = true, [0x0500] = true, [0x0302] = true,
    [0x0001] = true}},
  [0x0502] = {request = 0x0501, tags = {[0x0001] = true, [0x0B03] = true, [0x0B05] = true,
    [0x0B06] = true}},
  [0x0602] = {request = 0x0601, tags = {[0x0001] = true, [0x0302] = true}},
}

-- ---------------------------------------------------------------------------------------------
-- MD5 (RFC 1321) of a byte list, for the checksum.

local band, bor, bxor, bnot, lshift, rshift = bit32.band, bit32.bor, bit32.bxor, bit32.bnot,
                                              bit32.lshift, bit32.rshift
local function lrot(x, n) return bor(lshift(x, n), rshift(x, 32 - n)) end

local MD5_S = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
               5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20,
               4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
               6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21}
local MD5_K = {}
for i = 0, 63 do MD5_K[i] = math.floor(math.abs(math.sin(i + 1)) * 2 ^ 32) % 2 ^ 32 end

local function md5(bytes)
  local n = #bytes
  local msg = {}
  for i = 1, n do msg[i] = bytes[i] end
  msg[n + 1] = 0x80
  while (#msg % 64) ~= 56 do msg[#msg + 1] = 0 end
  local bits = n * 8
  for i = 0, 7 do
    msg[#msg + 1] = math.floor(bits / 2 ^ (8 * i)) % 256
  end
  local a0, b0, c0, d0 = 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476
  for chunk = 0, #msg / 64 - 1 do
    local m = {}
    for i = 0, 15 do
      local o = chunk * 64 + i * 4
      m[i] = msg[o + 1] + msg[o + 2] * 256 + msg[o + 3] * 65536 + msg[o + 4] * 16777216
    end
    local a, b, c, d = a0, b0, c0, d0
    for i = 0, 63 do
      local fv, g
      if i < 16 then
        fv = bor(band(b, c), band(bnot(b), d)); g = i
      elseif i < 32 then
        fv = bor(band(d, b), band(bnot(d), c)); g = (5 * i + 1) % 16
      elseif i < 48 then
        fv = bxor(b, c, d); g = (3 * i + 5) % 16
      else
        fv = bxor(c, bor(b, bnot(d))); g = (7 * i) % 16
      end
      fv = (fv + a + MD5_K[i] + m[g]) % 2 ^ 32
      a, d, c = d, c, b
      b = (b + lrot(fv, MD5_S[i + 1])) % 2 ^ 32
    end
    a0 = (a0 + a) % 2 ^ 32; b0 = (b0 + b) % 2 ^ 32
    c0 = (c0 + c) % 2 ^ 32; d0 = (d0 + d) % 2 ^ 32
  end
  -- Only the last two bytes of the digest are wanted: bytes 14 and 15, the top half of d0.
  return {band(rshift(d0, 16), 0xff), band(rshift(d0, 24), 0xff)}
end

-- ---------------------------------------------------------------------------------------------
-- Bytes, scrambling and cells.

local function byte_list(tvb, offset, count)
  local t = {}
  for i = 0, count - 1 do t[i + 1] = tvb(offset + i, 1):uint() end
  return t
end

local function hex(list, from, to)
  local parts = {}
  for i = from or 1, to or #list do parts[#parts + 1] = string.format("%02x", list[i]) end
  return table.concat(parts)
end

local function unscramble(payload, key)
  local out = {}
  for i = 1, #payload do
    local r = band(key[(i - 1) % 8 + 1], 7)
    local b = payload[i]
    out[i] = band(bor(lshift(b, r), rshift(b, 8 - r)), 0xff)
  end
  return out
end

local function all_zero(list)
  for _, b in ipairs(list) do if b ~= 0 then return false end end
  return true
end

-- The cells of an unscrambled payload, read as the daemon's parser reads them: the first cell
-- always, each next one 6 + its declared length further on, bytes beyond the payload as zero.
-- Each cell: group, item, offset of its value, declared length (as stored, at most 1024) and the
-- bytes of it present in the payload.
local function parse_cells(plain)
  local L = #plain
  local function at(i) return plain[i + 1] or 0 end
  local list = {}
  local o = 0
  repeat
    local declared = at(o + 2) + at(o + 3) * 256 + at(o + 4) * 65536 + at(o + 5) * 16777216
    list[#list + 1] = {group = at(o), item = at(o + 1), start = o + 6,
                       declared = math.min(declared, VALUE_MAX)}
    o = o + 6 + declared
  until o >= L
  -- The bytes present, counted as vesk-setup counts them.
  local offset = 0
  for _, c in ipairs(list) do
    local start = offset + 6
    local room = start < L and L - start or 0
    local present = math.min(c.declared, room)
    c.value = {}
    for i = 1, present do c.value[i] = plain[start + i] end
    offset = start + c.declared
  end
  return list
end

local function cells_fill(list, L)
  local offset = 0
  for _, c in ipairs(list) do offset = offset + 6 + c.declared end
  return offset == L
end

local function cells_fit(reply, list)
  for _, c in ipairs(list) do
    local status = reply.tags[c.group * 256 + c.item]
    if status == nil then return false end
    if status and not (#c.value == 1 and c.declared == 1 and c.value[1] <= 2) then return false end
  end
  return true
end

local function escape_text(value)
  local parts = {}
  for _, b in ipairs(value) do
    if b == 13 then parts[#parts + 1] = "\\r"
    elseif b == 10 then parts[#parts + 1] = "\\n"
    elseif b == 9 then parts[#parts + 1] = "\\t"
    elseif b == 92 then parts[#parts + 1] = "\\\\"
    elseif b >= 0x20 and b < 0x7f then parts[#parts + 1] = string.char(b)
    else parts[#parts + 1] = string.format("\\x%02x", b) end
  end
  return table.concat(parts)
end

local function human_size(blocks)
  if blocks == 0 then return "0 B" end
  local units = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB"}
  local value, unit = blocks, 1
  while value >= 1024 and unit < #units do value = value / 1024; unit = unit + 1 end
  return string.format("%.1f %s", value, units[unit])
end

-- The value as vesk-setup decode shows it.
local function format_value(form, v)
  if form == TEXT then
    return '"' .. escape_text(v) .. '"'
  elseif form == NUMBER and #v == 1 then
    return tostring(v[1])
  elseif form == CHARACTER and #v == 1 then
    return "'" .. escape_text(v) .. "'"
  elseif form == IPV4 and #v == 4 then
    return string.format("%d.%d.%d.%d", v[1], v[2], v[3], v[4])
  elseif form == MAC and #v == 6 then
    return string.format("%02X:%02X:%02X:%02X:%02X:%02X", v[1], v[2], v[3], v[4], v[5], v[6])
  elseif form == BLOCKS and (#v == 4 or #v == 8) then
    local blocks = 0
    for i = #v, 1, -1 do blocks = blocks * 256 + v[i] end
    return string.format("%.0f blocks (%s)", blocks, human_size(blocks))
  elseif form == DATETIME and #v == 8 then
    return string.format("%04d-%02d-%02d %02d:%02d:%02d", v[1] + v[2] * 256, v[3], v[4], v[5],
                         v[6], v[7])
  end
  if #v == 0 then return "(empty)" end
  return hex(v)
end

-- ---------------------------------------------------------------------------------------------
-- Requests seen, per requester, and the key chosen for each reply (by frame number, so that a
-- second pass and a random look at one packet show what the first pass found).

local recent = {}        -- requester IPv4 text -> list of {kind, key, frame}, newest last
local reply_match = {}   -- frame number -> {key, frame} or false
local RECENT_MAX = 32

function vesk.init()
  recent = {}
  reply_match = {}
end

local function remember_request(requester, kind, key, frame)
  local list = recent[requester]
  if list == nil then list = {}; recent[requester] = list end
  list[#list + 1] = {kind = kind, key = key, frame = frame}
  if #list > RECENT_MAX then table.remove(list, 1) end
end

local function match_reply(requester, kind, scrambled, frame)
  local reply = REPLIES[kind]
  local list = recent[requester]
  if reply == nil or list == nil then return false end
  for i = #list, 1, -1 do
    local r = list[i]
    if r.kind == reply.request and r.frame < frame then
      local parsed = parse_cells(unscramble(scrambled, r.key))
      if cells_fill(parsed, #scrambled) and cells_fit(reply, parsed) then
        return {key = r.key, frame = r.frame}
      end
    end
  end
  return false
end

-- ---------------------------------------------------------------------------------------------

function vesk.dissector(tvb, pinfo, tree)
  local n = tvb:len()
  if n == 0 then return 0 end
  pinfo.cols.protocol = "VESK"
  local root = tree:add(vesk, tvb(), "vesk appliance setup protocol")
  if n < HEADER then
    root:add(f.state, "shorter than the 20-byte header")
    root:add_proto_expert_info(e_truncated, "Shorter than the 20-byte header")
    pinfo.cols.info = "vesk: shorter than its header"
    return n
  end
  local command, subcode = tvb(0, 1):uint(), tvb(1, 1):uint()
  local kind = command * 256 + subcode
  local info = KINDS[kind]
  local kind_name = info and info.name or "unknown"
  root:add(f.kind, kind_name)
  root:add(f.command, tvb(0, 1))
  root:add(f.subcode, tvb(1, 1))
  local address = root:add(f.address, tvb(2, 6))
  local key = byte_list(tvb, 8, 8)
  root:add(f.key, tvb(8, 8))
  local length = tvb(16, 4):le_uint()
  root:add_le(f.length, tvb(16, 4))
  local is_reply = subcode == 2 or subcode == 4 or subcode == 7
  if is_reply then
    address:add(f.address_ipv4, tvb(2, 4))
  elseif kind ~= 0x0101 then
    address:add(f.address_mac, tvb(2, 6))
  end
  pinfo.cols.info = string.format("vesk %s (%d/%d)", kind_name, command, subcode)

  if length > PAYLOAD_MAX then
    root:add(f.state, "payload length beyond 1004 bytes")
    root:add_proto_expert_info(e_truncated, "Payload length beyond 1004 bytes")
    return n
  end
  if n < HEADER + length then
    root:add(f.state, "payload cut short")
    root:add_proto_expert_info(e_truncated, "Payload cut short")
    return n
  end
  local scrambled = byte_list(tvb, HEADER, length)
  if length > 0 then root:add(f.payload, tvb(HEADER, length)) end

  -- Checksum: the last two bytes of the MD5 digest of the payload as it lies on the wire.
  local checksum_absent = length == 0 and n == HEADER
  local complete = checksum_absent or n >= HEADER + length + 2
  local expected = md5(scrambled)
  if checksum_absent then
    root:add(f.state, "complete")
    root:add(f.checksum_status, "no checksum (empty payload)")
  elseif not complete then
    root:add(f.state, "checksum bytes missing")
    root:add_proto_expert_info(e_truncated, "Checksum bytes missing")
  else
    root:add(f.state, "complete")
    local got = byte_list(tvb, HEADER + length, 2)
    local item = root:add(f.checksum, tvb(HEADER + length, 2))
    if got[1] == expected[1] and got[2] == expected[2] then
      root:add(f.checksum_status, "matches")
    else
      root:add(f.checksum_status, "bad")
      root:add(f.checksum_expected, ByteArray.new(hex(expected)):tvb("Expected checksum")())
      item:add_proto_expert_info(e_bad_checksum, string.format(
        "Bad checksum %s, expected %s", hex(got), hex(expected)))
      pinfo.cols.info:append(" [bad checksum]")
    end
    local trailing = n - HEADER - length - 2
    if trailing > 0 then root:add(f.trailing, trailing) end
  end
  -- A keyed request is remembered for the replies that follow, also one without cells.
  if not is_reply and not all_zero(key) and not pinfo.visited then
    remember_request(tostring(pinfo.src), kind, key, pinfo.number)
  end
  if length == 0 then return n end

  -- The key: a request's own; a reply's from the request it answers.
  local use_key = key
  if REPLIES[kind] then
    local requester = tostring(tvb(2, 4):ipv4())
    if not pinfo.visited then
      reply_match[pinfo.number] = match_reply(requester, kind, scrambled, pinfo.number)
    end
    local found = reply_match[pinfo.number]
    if found then
      use_key = found.key
      root:add(f.request_frame, found.frame)
    else
      root:add_proto_expert_info(e_no_request)
      return n
    end
  end
  root:add(f.unscramble_key, ByteArray.new(hex(use_key)):tvb("Key")())

  local plain = unscramble(scrambled, use_key)
  local plain_tvb = ByteArray.new(hex(plain)):tvb("Unscrambled payload")
  local cell_info = info and info.cells or {}
  for _, c in ipairs(parse_cells(plain)) do
    local meaning = cell_info[c.group * 256 + c.item] or {name = "unknown", form = "raw"}
    local value_text = format_value(meaning.form, c.value)
    local span_start = math.min(c.start - 6, plain_tvb:len())
    local span_len = math.min(6 + #c.value, plain_tvb:len() - span_start)
    local range = plain_tvb(span_start, span_len)
    local sub = root:add(f.cell, range)
    local size = tostring(c.declared)
    if c.declared > #c.value then size = string.format("%d, only %d present", c.declared, #c.value) end
    sub:set_text(string.format("(%d,%d) %s [%s]: %s", c.group, c.item, meaning.name, size,
                               value_text))
    sub:add(f.cell_group, c.group)
    sub:add(f.cell_item, c.item)
    sub:add(f.cell_name, meaning.name)
    sub:add(f.cell_length, c.declared)
    sub:add(f.cell_present, #c.value)
    if #c.value > 0 then sub:add(f.cell_bytes, plain_tvb(c.start, #c.value)) end
    sub:add(f.cell_hex, hex(c.value))
    sub:add(f.cell_value, value_text)
  end
  return n
end

local udp = DissectorTable.get("udp.port")
udp:add(11000, vesk)
udp:add(11001, vesk)
