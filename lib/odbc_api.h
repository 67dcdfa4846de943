#pragma once
// Dispatch functions of the ODBC calls: each packs its arguments into an
// operation and runs it on the handle through Driver::call, whose result is
// what the exported function returns.

#include <sql.h>
#include <sqlext.h>

#include <bitset>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

class Connection;

// The request of one SQLGetInfo call: the connection fills `value` with the
// answer in the C type of the information type.
struct GetGeneralInfoRequest {
  SQLUSMALLINT info_type = 0;
  std::variant<unsigned short, short, unsigned int, int, std::string> value{static_cast<unsigned short>(0)};
};

namespace api {

SQLRETURN DriverAllocHandle(SQLSMALLINT handle_type, SQLHANDLE input_handle, SQLHANDLE* output_handle);
SQLRETURN DriverAllocEnv(SQLHANDLE* output_handle);
SQLRETURN DriverAllocCon(SQLHANDLE environment, SQLHANDLE* output_handle);
SQLRETURN DriverAllocStmt(SQLHANDLE connection, SQLHANDLE* output_handle);
SQLRETURN DriverAllocDesc(SQLHANDLE connection, SQLHANDLE* output_handle);

SQLRETURN DriverFreeHandle(SQLSMALLINT handle_type, SQLHANDLE handle);
// Releases a handle of class T without touching its diagnostics.
template <typename T>
SQLRETURN DriverFreeHandles(SQLHANDLE handle, SQLSMALLINT handle_type);

// SQLCancelHandle on a connection: nothing to cancel; clears its diagnostics.
SQLRETURN DriverCancelConnection(SQLHANDLE connection);

SQLRETURN DriverGetEnvAttr(SQLHANDLE environment, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER buffer_length,
                           SQLINTEGER* string_length);
SQLRETURN DriverSetEnvAttr(SQLHANDLE environment, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER string_length);

SQLRETURN DriverGetFunctions(SQLHANDLE connection, SQLUSMALLINT function_id, SQLUSMALLINT* supported);

// SQLGetInfo. `retrieve` fills the request from the connection (the
// overload without it asks the connection itself) and returns its code; only
// an answer given with SQL_SUCCESS is written out, 16-bit numbers as 2 bytes,
// 32-bit as 4, text by the text rules with the buffer length in bytes.
using InformationSource = std::function<SQLRETURN(Connection&, GetGeneralInfoRequest&)>;
SQLRETURN DriverGetInfo(SQLHANDLE connection, SQLUSMALLINT info_type, SQLPOINTER value, SQLSMALLINT buffer_length,
                        SQLSMALLINT* string_length, bool wide);
SQLRETURN DriverGetInfo(SQLHANDLE connection, SQLUSMALLINT info_type, SQLPOINTER value, SQLSMALLINT buffer_length,
                        SQLSMALLINT* string_length, bool wide, const InformationSource& retrieve);

SQLRETURN DriverGetDiagField(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT record_number,
                             SQLSMALLINT diag_identifier, SQLPOINTER diag_info, SQLSMALLINT buffer_length,
                             SQLSMALLINT* string_length, bool wide);

// CharT is unsigned char for the ANSI form; any other unit type means the wide
// form in the build's SQLWCHAR width.
template <typename CharT>
SQLRETURN DriverGetDiagRec(SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT record_number, CharT* sql_state,
                           SQLINTEGER* native_error, CharT* message, SQLSMALLINT buffer_length,
                           SQLSMALLINT* text_length);

}  // namespace api

namespace ombrel {

// Ids of SQLGetFunctions that this library answers as present: every function
// whose ANSI entry point the library really exports, except SQLSetPos, which
// only refuses.
class ExportedFunctions {
 public:
  static constexpr std::size_t kBitmapWords = SQL_API_ODBC3_ALL_FUNCTIONS_SIZE;  // 250

  // Looks a symbol name up in the library's dynamic symbol table.
  using SymbolLookup = std::function<bool(const char* name)>;

  // The table of the library this code is linked into.
  static const ExportedFunctions& Get();
  explicit ExportedFunctions(const SymbolLookup& lookup);

  bool Has(SQLUSMALLINT id) const noexcept { return id < present_.size() && present_.test(id); }
  void FillOdbc2Table(SQLUSMALLINT* table) const noexcept;    // 100 entries
  void FillOdbc3Bitmap(SQLUSMALLINT* bitmap) const noexcept;  // 250 words

 private:
  std::bitset<kBitmapWords * 16> present_;
};

}  // namespace ombrel
