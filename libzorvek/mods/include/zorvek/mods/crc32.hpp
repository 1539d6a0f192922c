// CRC-32 as zip archives and BPS patches use it (the reflected 0x04C11DB7 polynomial).
//
// `crc32` continues a running value the way zlib's crc32 does (start from 0, feed pieces in
// order). Large inputs go through a carry-less-multiply folding loop on CPUs that have it; zlib
// is the plain reference beside it and handles short inputs and the tails.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvek::mods {

uint32_t crc32(uint32_t crc, const uint8_t* data, size_t size);
// The reference: zlib's table-driven CRC-32.
uint32_t crc32_reference(uint32_t crc, const uint8_t* data, size_t size);

} // namespace zorvek::mods
