#include "connection_api.h"

#include <type_traits>
#include <variant>

#include "driver.h"
#include "odbc_handles/connection_handle.h"
#include "user_buffer.h"
#include "sql_exception.h"
#include "text_argument.h"
#include "utils.h"
#include "wide_unit.h"

namespace {

std::string Braced(const std::string& value) {
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  out += '}';
  return out;
}

// Hands the out connection string back. Should that fail after the connect
// succeeded (an answer too long for its 16-bit length), the connection is
// released: an SQL_ERROR must leave the handle unconnected, or the
// application could neither use it nor connect it again.
template <typename CharT>
void ReturnOutString(Connection& c, SQLRETURN rc, const ConnectionRequest& request, CharT* out_string,
                     SQLSMALLINT out_buffer_length, SQLSMALLINT* out_length) {
  try {
    HandleConnectReturnCode(rc, request, out_string, out_buffer_length, out_length);
  } catch (const SqlException& e) {
    // A cut answer (01004) is a warning: the connection stands.
    if (SQL_SUCCEEDED(rc) && !SQL_SUCCEEDED(e.GetReturnCode()) && e.GetReturnCode() != SQL_NEED_DATA) {
      c.DeallocateResources();
    }
    throw;
  } catch (...) {
    if (SQL_SUCCEEDED(rc)) c.DeallocateResources();
    throw;
  }
}

}  // namespace

namespace ombrel {

std::string BuildConnectString(const std::string& dsn, const std::string* user, const std::string* password) {
  std::string text = "DSN=" + Braced(dsn) + ";";
  if (user != nullptr) text += "UID=" + Braced(*user) + ";";
  if (password != nullptr) text += "PWD=" + Braced(*password) + ";";
  return text;
}

}  // namespace ombrel

namespace api {

template <typename CharT>
SQLRETURN DriverConnect(SQLHDBC connection, CharT* dsn, SQLSMALLINT dsn_length, CharT* user, SQLSMALLINT user_length,
                        CharT* authentication, SQLSMALLINT authentication_length) {
  OMBREL_LOG_TRACE("handle:", static_cast<void*>(connection));
  return Driver::instance().call(
      [&](Connection& c) -> SQLRETURN {
        const std::string name = TextArgument(dsn, dsn_length);
        const std::string user_text = TextArgument(user, user_length);
        const std::string password = TextArgument(authentication, authentication_length);
        ConnectionRequest request;
        request.kind = CONNECT;
        // An empty user name or password is not given, as a null one: the data
        // source's own keys stay (the way programs ask for the DSN's keys).
        request.connection_string = ombrel::BuildConnectString(name, user_text.empty() ? nullptr : &user_text,
                                                               password.empty() ? nullptr : &password);
        OMBREL_LOG_INFO("Attempting connection to DSN:", name);
        const SQLRETURN rc = c.EstablishConnection(request);
        if (SQL_SUCCEEDED(rc)) OMBREL_LOG_INFO("Connection established successfully to DSN:", name);
        return rc;
      },
      SQL_HANDLE_DBC, connection, true);
}

template <typename CharT>
SQLRETURN DriverDriverConnect(SQLHDBC connection, SQLHWND window, CharT* in_string, SQLSMALLINT in_length,
                              CharT* out_string, SQLSMALLINT out_buffer_length, SQLSMALLINT* out_length,
                              SQLUSMALLINT driver_completion) {
  return Driver::instance().call(
      [&](Connection& c) -> SQLRETURN {
        ConnectionRequest request;
        request.kind = DRIVER_CONNECT;
        request.connection_string = TextArgument(in_string, in_length);
        request.driver_completion = driver_completion;
        request.window_handle = window;
        OMBREL_LOG_INFO("Attempting driver connection with connection string");
        const SQLRETURN rc = c.EstablishConnection(request);
        if (SQL_SUCCEEDED(rc)) OMBREL_LOG_INFO("Driver connection established successfully");
        ReturnOutString(c, rc, request, out_string, out_buffer_length, out_length);
        return rc;
      },
      SQL_HANDLE_DBC, connection, true);
}

template <typename CharT>
SQLRETURN DriverBrowseConnect(SQLHDBC connection, CharT* in_string, SQLSMALLINT in_length, CharT* out_string,
                              SQLSMALLINT out_buffer_length, SQLSMALLINT* out_length) {
  return Driver::instance().call(
      [&](Connection& c) -> SQLRETURN {
        ConnectionRequest request;
        request.kind = BROWSE_CONNECT;
        request.connection_string = TextArgument(in_string, in_length);
        const SQLRETURN rc = c.EstablishConnection(request);
        ReturnOutString(c, rc, request, out_string, out_buffer_length, out_length);
        return rc;
      },
      SQL_HANDLE_DBC, connection, true);
}

template <typename CharT>
SQLRETURN DriverNativeSql(SQLHDBC connection, CharT* in_sql, SQLINTEGER in_length, CharT* out_sql,
                          SQLINTEGER out_buffer_length, SQLINTEGER* out_length) {
  return Driver::instance().call(
      [&](Connection& c) -> SQLRETURN {
        const std::string native = c.GetNativeSql(TextArgument(in_sql, in_length));
        UserBufferVisitor<int, int> writer{
            out_sql, out_buffer_length, out_length, FillScheme::Characters, kIsWide<CharT>, false};
        return writer(native);
      },
      SQL_HANDLE_DBC, connection, true);
}

SQLRETURN DriverGetConnectAttr(SQLHDBC connection, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER buffer_length,
                               SQLINTEGER* string_length, bool wide) {
  return Driver::instance().call(
      [&](Connection& c) -> SQLRETURN {
        GetOdbcAttributeRequest request;
        request.attribute = attribute;
        c.GetConAttributes(request);
        UserBufferVisitor<int, int> writer{value, buffer_length, string_length, FillScheme::Bytes, wide, false};
        return std::visit(writer, request.value);
      },
      SQL_HANDLE_DBC, connection, true);
}

SQLRETURN DriverSetConnectAttr(SQLHDBC connection, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER string_length,
                               bool wide) {
  return Driver::instance().call(
      [&](Connection& c) -> SQLRETURN { return c.SetConAttributes(attribute, value, string_length, wide); },
      SQL_HANDLE_DBC, connection, true);
}

SQLRETURN DriverDisconnect(SQLHDBC connection) {
  return Driver::instance().call(
      [&](Connection& c) -> SQLRETURN {
        c.DeallocateResources();
        OMBREL_LOG_INFO("Driver Connection disconnected successfully");
        return SQL_SUCCESS;
      },
      SQL_HANDLE_DBC, connection, true);
}

#define OMBREL_INSTANTIATE_CONNECTION_TEXT_CALLS(CharT)                                                            \
  template SQLRETURN DriverConnect<CharT>(SQLHDBC, CharT*, SQLSMALLINT, CharT*, SQLSMALLINT, CharT*, SQLSMALLINT); \
  template SQLRETURN DriverDriverConnect<CharT>(SQLHDBC, SQLHWND, CharT*, SQLSMALLINT, CharT*, SQLSMALLINT,        \
                                                SQLSMALLINT*, SQLUSMALLINT);                                       \
  template SQLRETURN DriverBrowseConnect<CharT>(SQLHDBC, CharT*, SQLSMALLINT, CharT*, SQLSMALLINT, SQLSMALLINT*);  \
  template SQLRETURN DriverNativeSql<CharT>(SQLHDBC, CharT*, SQLINTEGER, CharT*, SQLINTEGER, SQLINTEGER*);

OMBREL_INSTANTIATE_CONNECTION_TEXT_CALLS(unsigned char)
OMBREL_INSTANTIATE_CONNECTION_TEXT_CALLS(char16_t)
OMBREL_INSTANTIATE_CONNECTION_TEXT_CALLS(char32_t)

#undef OMBREL_INSTANTIATE_CONNECTION_TEXT_CALLS

}  // namespace api
