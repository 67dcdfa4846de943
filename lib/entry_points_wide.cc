// Exported wide ODBC entry points, compiled once per SQLWCHAR width
// (OMBREL_WIDE_UTF16 is 1 for the UTF-16 library).
