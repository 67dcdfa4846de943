#pragma once

#include <new>
#include <utility>

namespace Nvx {
namespace Utils {

// A process-wide object that is built in place and never destroyed: no destructor of it runs when
// the process exits, so threads still running then (a call the exit left in place, the runtime's
// event loops) keep reading a live object. Building it allocates nothing of its own, and a value
// whose constructor is constexpr is built at compile time.
template <typename T>
class NeverDestroyed {
 public:
  template <typename... Args>
  constexpr explicit NeverDestroyed(Args&&... args) : m_value(std::forward<Args>(args)...) {}
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;
  // Deliberately nothing: the member is not destroyed.
  ~NeverDestroyed() {}

  T& Get() noexcept { return m_value; }
  const T& Get() const noexcept { return m_value; }

 private:
  union {
    T m_value;
  };
};

}  // namespace Utils
}  // namespace Nvx
