#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The name a member's bytes `raw` stand for, in UTF-8, given the general purpose flags and the
// extra field of the record they come from, as libzip reads names: as they are when bit 11 says
// UTF-8; else the UTF-8 name of an Info-ZIP Unicode Path block (0x7075) made for these bytes (its
// CRC-32 of them matches); else as they are when they read as UTF-8 anyway (plain ASCII among
// them, and the names Unix zip tools write without the flag); otherwise read as code page 437, as
// older DOS and Windows zip tools write them. The stream and the unpacking of the whole archive
// name every member through it, so a member lands on one path whichever of them writes it.
std::string decode_member_name(std::string_view raw, std::uint16_t flags, std::string_view extra = {});
