#pragma once
// Helpers of the conversion tests: a context over a test buffer and matchers of
// the SqlException a conversion throws.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "conversion/column.h"
#include "sql_exception.h"

namespace conversion_test {

struct Buffer {
  std::vector<unsigned char> bytes;
  SQLLEN indicator = -999;
  ConversionContext context;

  explicit Buffer(std::int64_t length, SQLSMALLINT c_type = SQL_C_CHAR) {
    bytes.assign(length > 0 ? static_cast<std::size_t>(length) + 8 : 8, 0xEE);
    context.c_type = c_type;
    context.data = bytes.data();
    context.buffer_length = length;
    context.length_indicator = &indicator;
  }
  // Copies point their context at their own buffer and indicator.
  Buffer(const Buffer& other) : bytes(other.bytes), indicator(other.indicator), context(other.context) { Rebind(other); }
  Buffer& operator=(const Buffer& other) {
    bytes = other.bytes;
    indicator = other.indicator;
    context = other.context;
    Rebind(other);
    return *this;
  }
  void Rebind(const Buffer& other) {
    if (other.context.data == other.bytes.data()) {
      context.data = bytes.data();
    }
    if (other.context.length_indicator == &other.indicator) {
      context.length_indicator = &indicator;
    }
  }
  std::string Text() const { return std::string(reinterpret_cast<const char*>(bytes.data())); }
  template <typename T>
  T As() const {
    T value;
    std::memcpy(&value, bytes.data(), sizeof(T));
    return value;
  }
};

// A cell holding `value`, not NULL.
template <typename T>
ColumnW Cell(T value) {
  ColumnW column;
  column.value = ColumnWrapper<T>{value};
  column.has_value = true;
  return column;
}

// Runs `call` and gives the SQLSTATE it threw ("" when it did not throw).
template <typename F>
std::string StateOf(F&& call) {
  try {
    call();
  } catch (const SqlException& e) {
    return e.GetSqlState();
  }
  return "";
}

template <typename F>
std::string MessageOf(F&& call) {
  try {
    call();
  } catch (const SqlException& e) {
    return e.what();
  }
  return "";
}

}  // namespace conversion_test
