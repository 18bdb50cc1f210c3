#pragma once
// Random identifiers from the kernel's random source.
#include <cstdint>
#include <string>

namespace quillet::store::ids {

// One random byte.
uint8_t random_byte();
// A version 4 UUID in lower-case hyphenated form (36 characters).
std::string uuid_v4();
// A version 4 UUID as 32 lower-case hex digits cut to 24: the shape of a
// server note id, used for notes that only had a temporary local id.
std::string note_id_v4();

}  // namespace quillet::store::ids
