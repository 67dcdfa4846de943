#pragma once

#include <nvx/core/client/UserAgentFeature.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <utility>

namespace Nvx {
namespace Client {

// An ordered set of User-Agent features, each at most once, kept as one bit per feature. Credentials
// carry one on every hand-out, so adding, copying and dropping it never allocate. It reads like a
// std::set (insert, count, find, erase, iteration in ascending order); only values 0 to 63 can be
// members, which covers every feature (the enumeration names 0 to 39): any other value is refused
// by insert, and no lookup finds it.
class UserAgentFeatureSet {
 public:
  using key_type = UserAgentFeature;
  using value_type = UserAgentFeature;
  using size_type = std::size_t;

  static constexpr int CAPACITY = 64;

  // Walks the members in ascending order. Dereferencing yields the feature by value.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = UserAgentFeature;
    using difference_type = std::ptrdiff_t;
    using pointer = const UserAgentFeature*;
    using reference = UserAgentFeature;

    constexpr const_iterator() = default;
    constexpr UserAgentFeature operator*() const { return static_cast<UserAgentFeature>(std::countr_zero(m_rest)); }
    constexpr const_iterator& operator++() {
      m_rest &= m_rest - 1;
      return *this;
    }
    constexpr const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    friend constexpr bool operator==(const_iterator a, const_iterator b) { return a.m_rest == b.m_rest; }

   private:
    friend class UserAgentFeatureSet;
    constexpr explicit const_iterator(std::uint64_t rest) : m_rest(rest) {}
    // The members not yet visited; the lowest one is the current one.
    std::uint64_t m_rest = 0;
  };
  using iterator = const_iterator;

  constexpr UserAgentFeatureSet() = default;
  constexpr UserAgentFeatureSet(std::initializer_list<UserAgentFeature> features) {
    for (UserAgentFeature feature : features) insert(feature);
  }

  constexpr bool empty() const { return m_bits == 0; }
  constexpr size_type size() const { return static_cast<size_type>(std::popcount(m_bits)); }
  static constexpr size_type max_size() { return CAPACITY; }

  constexpr const_iterator begin() const { return const_iterator(m_bits); }
  constexpr const_iterator end() const { return const_iterator(); }
  constexpr const_iterator cbegin() const { return begin(); }
  constexpr const_iterator cend() const { return end(); }

  // Adds the feature; true in the second member when it was not there yet. A value that cannot be a
  // member gives end() and false, leaving the set unchanged.
  constexpr std::pair<const_iterator, bool> insert(UserAgentFeature feature) {
    if (!Fits(feature)) return {end(), false};
    const std::uint64_t bit = Bit(feature);
    const bool added = (m_bits & bit) == 0;
    m_bits |= bit;
    return {const_iterator(m_bits & ~(bit - 1)), added};
  }
  template <typename InputIt>
  constexpr void insert(InputIt first, InputIt last) {
    for (; first != last; ++first) insert(*first);
  }
  constexpr void insert(std::initializer_list<UserAgentFeature> features) { insert(features.begin(), features.end()); }

  // The number of members removed: 0 or 1.
  constexpr size_type erase(UserAgentFeature feature) {
    const size_type present = count(feature);
    if (present != 0) m_bits &= ~Bit(feature);
    return present;
  }
  constexpr void clear() { m_bits = 0; }

  constexpr size_type count(UserAgentFeature feature) const { return contains(feature) ? 1 : 0; }
  constexpr bool contains(UserAgentFeature feature) const { return Fits(feature) && (m_bits & Bit(feature)) != 0; }
  constexpr const_iterator find(UserAgentFeature feature) const {
    return contains(feature) ? const_iterator(m_bits & ~(Bit(feature) - 1)) : end();
  }

  friend constexpr bool operator==(const UserAgentFeatureSet& a, const UserAgentFeatureSet& b) {
    return a.m_bits == b.m_bits;
  }

 private:
  static constexpr bool Fits(UserAgentFeature feature) {
    return static_cast<int>(feature) >= 0 && static_cast<int>(feature) < CAPACITY;
  }
  static constexpr std::uint64_t Bit(UserAgentFeature feature) {
    return std::uint64_t{1} << static_cast<unsigned>(static_cast<int>(feature));
  }

  std::uint64_t m_bits = 0;
};

}  // namespace Client
}  // namespace Nvx
