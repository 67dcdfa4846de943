/*
 * Gives each descriptor test default settings on the V3 engine and short ways to build, write and
 * read a descriptor. Make sets the role over the shared settings, Set and Get go through the
 * request structs the descriptor takes, and StateOf turns a SqlException into a string to compare.
 */
#pragma once
#include <gtest/gtest.h>
#include <sqlext.h>

#include <memory>
#include <string>

#include "connection_settings.h"
#include "engine/engine_profile.h"
#include "odbc_handles/descriptor.h"

// A descriptor of each role over default settings of the given engine.
class DescriptorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.SetDefaultValues();
    settings.SetResolvedEngine(ombrel::engine::EngineVersion::V3);
  }

  std::unique_ptr<Descriptor> Make(std::int32_t kind) {
    auto d = std::make_unique<Descriptor>(settings);
    switch (kind) {
      case DESCRIPTOR_KIND_ARD: d->SetAsArdDescriptor(); break;
      case DESCRIPTOR_KIND_APD: d->SetAsApdDescriptor(); break;
      case DESCRIPTOR_KIND_IRD: d->SetAsIrdDescriptor(); break;
      case DESCRIPTOR_KIND_IPD: d->SetAsIpdDescriptor(); break;
      // A kind outside the four leaves the descriptor with no role set; the copy test relies on
      // this for its user-allocated target.
      default: break;
    }
    return d;
  }

  // The SQLSTATE a call raises, or "" when it raises nothing.
  template <typename F>
  static std::string StateOf(F&& f) {
    try {
      f();
    } catch (const SqlException& e) {
      return e.GetSqlState();
    }
    return "";
  }

  static SQLRETURN Set(Descriptor& d, short record, short field, std::intptr_t value, int length = 0) {
    SetDescFieldRequest r{record, field, reinterpret_cast<void*>(value), length, false};
    return d.SetDescField(r);
  }

  // std::get on the result must name the exact type the field is held as, or it throws
  // std::bad_variant_access.
  static AttributeValue Get(Descriptor& d, short record, short field, SQLRETURN* rc = nullptr) {
    GetDescFieldRequest r{record, field, static_cast<void*>(nullptr)};
    SQLRETURN result = d.GetDescField(r);
    if (rc) *rc = result;
    return r.value;
  }

  ConnectionSettings settings;
};
