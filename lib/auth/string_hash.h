#pragma once
// The 64-bit string hash that names token cache files. It must never change
// between builds or standard libraries, because the files it names outlive
// the process: it is the CityHash64 form (1.0 series) that libc++ uses for its
// standard string hash on 64-bit targets, written here so that every build
// computes the same value.

#include <cstdint>
#include <string_view>

namespace ombrel::auth {

std::uint64_t CityHash64(std::string_view text) noexcept;

}  // namespace ombrel::auth
