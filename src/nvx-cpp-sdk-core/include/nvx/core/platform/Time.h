#pragma once

#include <ctime>

namespace Nvx {
namespace Time {

// timegm: the structure read as UTC.
std::time_t TimeGM(std::tm* t);
void LocalTime(std::tm* t, std::time_t time);
void GMTime(std::tm* t, std::time_t time);

}  // namespace Time
}  // namespace Nvx
