// The attribute map, the connection defaults and the attribute refusals.
#include <gtest/gtest.h>
#include <sqlext.h>

#include <string>
#include <functional>

#include "attribute_rejection.h"
#include "odbc_attributes.h"

namespace {

// Runs fn and hands back a copy of its SqlException for the caller to inspect. When nothing is
// thrown it records a non-fatal failure and returns a blank exception, so the test goes on; an
// exception of another type escapes.
template <typename Fn>
SqlException Thrown(Fn&& fn) {
  try {
    fn();
  } catch (const SqlException& e) {
    return e;
  }
  ADD_FAILURE() << "nothing thrown";
  return SqlException("", "", 0);
}

TEST(OdbcAttributesTest, ReadsOnlyTheStoredAlternative) {
  OdbcAttributes attributes;
  attributes.SetAttribute(SQL_ATTR_LOGIN_TIMEOUT, 30u);
  EXPECT_EQ(attributes.GetAttribute<unsigned int>(SQL_ATTR_LOGIN_TIMEOUT), 30u);
  // The stored 30 would fit an unsigned long, yet the read is refused: the type asked for must be
  // the very type stored.
  SqlException wrong = Thrown([&] { attributes.GetAttribute<unsigned long>(SQL_ATTR_LOGIN_TIMEOUT); });
  EXPECT_STREQ(wrong.what(), "Couldn't extract the attribute with requested type.");
  EXPECT_EQ(wrong.GetSqlState(), "HY000");
  EXPECT_EQ(wrong.GetReturnCode(), SQL_ERROR);
  // Not even signed and unsigned of one width convert.
  EXPECT_EQ(Thrown([&] { attributes.GetAttribute<int>(SQL_ATTR_LOGIN_TIMEOUT); }).GetSqlState(), "HY000");
  // A missing identifier reports HY092, which keeps it apart from the HY000 of a wrong type.
  SqlException unknown = Thrown([&] { attributes.GetAttribute<unsigned int>(4242); });
  EXPECT_EQ(unknown.GetSqlState(), "HY092");
  EXPECT_STREQ(unknown.what(), "Invalid attribute/option identifier");
  EXPECT_EQ(Thrown([&] { attributes.GetAttributeVariant(4242); }).GetSqlState(), "HY092");
}

TEST(OdbcAttributesTest, RewritingChangesTheAlternative) {
  OdbcAttributes attributes;
  attributes.SetAttribute(7, std::string("text"));
  attributes.SetAttribute(7, 5L);
  // The second write replaces the type as well as the value. Index 2 is the place of long in the
  // variant, so reordering its alternatives breaks this line.
  EXPECT_EQ(attributes.GetAttributeVariant(7).index(), 2u);
  EXPECT_EQ(Thrown([&] { attributes.GetAttribute<std::string>(7); }).GetSqlState(), "HY000");
  unsigned short flags = 0;
  // The unsigned short pointer is stored as an untyped address and is read back as void*.
  attributes.SetAttribute(8, &flags);
  EXPECT_EQ(attributes.GetAttribute<void*>(8), static_cast<void*>(&flags));
}

TEST(OdbcAttributesTest, CopyTakesEveryValue) {
  OdbcAttributes attributes;
  attributes.SetAttribute(1, std::string("one"));
  attributes.SetAttribute(2, short{-2});
  OdbcAttributes copy(attributes);
  EXPECT_EQ(copy.GetAttribute<std::string>(1), "one");
  EXPECT_EQ(copy.GetAttribute<short>(2), -2);
}

TEST(OdbcAttributesTest, ConnectionDefaults) {
  ConnectionAttributes attributes;
  attributes.SetDefaultValues();
  // The object serves as its own lock: lock_guard calls its lock() and unlock(), and the internal
  // reads below run while it is held.
  std::lock_guard<OdbcAttributes> lock(attributes);
  // The template argument is part of the expectation: autocommit is read as unsigned int, cursor
  // use as unsigned long.
  EXPECT_EQ(attributes.GetInternalAttribute<unsigned int>(SQL_ATTR_AUTOCOMMIT), 1u);
  EXPECT_EQ(attributes.GetInternalAttribute<unsigned long>(SQL_ATTR_ODBC_CURSORS), 2u);
  EXPECT_EQ(attributes.GetInternalAttribute<unsigned long>(SQL_ATTR_ASYNC_ENABLE), 0u);
  EXPECT_EQ(attributes.GetInternalAttribute<unsigned int>(SQL_ATTR_TXN_ISOLATION), 1u);
  EXPECT_EQ(attributes.GetInternalAttribute<unsigned int>(SQL_ATTR_AUTO_IPD), 1u);
  EXPECT_EQ(attributes.GetInternalAttribute<int>(SQL_ATTR_ANSI_APP), 0);
  EXPECT_EQ(attributes.GetInternalAttribute<std::string>(SQL_ATTR_CURRENT_CATALOG), "");
  EXPECT_EQ(attributes.GetInternalAttribute<void*>(SQL_ATTR_QUIET_MODE), nullptr);
}

TEST(AttributeRejection, MessagesNameTheAttribute) {
  struct Case {
    std::function<void()> fn;
    const char* message;
    const char* state;
    SQLRETURN rc;
  };
  // An unknown identifier from 16384 to 32767, both ends included, counts as an optional feature;
  // the neighbours 16383 and 32768 are invalid identifiers. A changed option value travels as an
  // exception too, but with SQL_SUCCESS_WITH_INFO. With an empty list of allowed values the 5 is
  // refused, as nothing can match it.
  const Case cases[] = {
      {[] { ThrowOptionalFeatureNotImplemented(1207); },
       "Optional feature not implemented: SQL_ATTR_ENLIST_IN_DTC (1207)", "HYC00", SQL_ERROR},
      {[] { ThrowUnknownAttributeIdentifier(4242); }, "Invalid attribute/option identifier: UNKNOWN (4242)", "HY092",
       SQL_ERROR},
      {[] { ThrowUnknownAttributeIdentifier(16384); }, "Optional feature not implemented: UNKNOWN (16384)", "HYC00",
       SQL_ERROR},
      {[] { ThrowUnknownAttributeIdentifier(32767); }, "Optional feature not implemented: UNKNOWN (32767)", "HYC00",
       SQL_ERROR},
      {[] { ThrowUnknownAttributeIdentifier(16383); }, "Invalid attribute/option identifier: UNKNOWN (16383)", "HY092",
       SQL_ERROR},
      {[] { ThrowUnknownAttributeIdentifier(32768); }, "Invalid attribute/option identifier: UNKNOWN (32768)", "HY092",
       SQL_ERROR},
      {[] { ThrowOptionValueChanged(7); }, "Option value changed: SQL_ATTR_CONCURRENCY (7)", "01S02",
       SQL_SUCCESS_WITH_INFO},
      {[] { ThrowAsyncNotificationNotSupported(-2); },
       "Driver does not support asynchronous notification: SQL_ATTR_CURSOR_SENSITIVITY (-2)", "S1118", SQL_ERROR},
      {[] { ValidateAttributeValueIsOneOf(102, 5, {}); }, "Invalid attribute value: SQL_ATTR_AUTOCOMMIT (102)", "HY024",
       SQL_ERROR},
  };
  for (const Case& c : cases) {
    SqlException e = Thrown(c.fn);
    EXPECT_STREQ(e.what(), c.message);
    EXPECT_EQ(e.GetSqlState(), c.state);
    EXPECT_EQ(e.GetReturnCode(), c.rc);
    EXPECT_EQ(e.GetNativeError(), 0);
  }
  EXPECT_NO_THROW(ValidateAttributeValueIsOneOf(102, 1, {0, 1}));
  EXPECT_FALSE(IsOneOf(1, {}));
}

}  // namespace
