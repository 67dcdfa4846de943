// Exported narrow ODBC entry points. Each forwards to its dispatch function.
