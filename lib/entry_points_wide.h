#pragma once
// Shared by the wide entry-point units, compiled once per SQLWCHAR width
// (OMBREL_WIDE_UTF16 is 1 for the UTF-16 library).

#if OMBREL_WIDE_UTF16
// The ODBC headers in use declare the wide functions with a 4-byte SQLWCHAR;
// the UTF-16 library declares its own with 2-byte units instead (the guards of
// iODBC's and unixODBC's declarations of them).
#define _SQLUCODE_H
#define __SQLUCODE_H
#include <sql.h>
#include <sqlext.h>
using OmbrelWideChar = unsigned short;
using OmbrelUnit = char16_t;
#else
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
using OmbrelWideChar = SQLWCHAR;
using OmbrelUnit = char32_t;
#endif

#include "entry_points.h"

static_assert(sizeof(OmbrelWideChar) == sizeof(OmbrelUnit));
