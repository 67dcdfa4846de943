#pragma once
// Dispatch functions of the ODBC calls: each packs its arguments into an
// operation and runs it on the handle through Driver::call, whose result is
// what the exported function returns.

#include <sql.h>
#include <sqlext.h>

#include <bitset>
#include <cstdint>
#include <functional>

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
