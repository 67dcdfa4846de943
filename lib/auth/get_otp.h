#pragma once
// The one-time passcode prompt of the Okta sign-in.

#include <string>

// Asks the user for the code in a one-field dialog, waiting at most 120
// seconds; the text as typed. Throws std::runtime_error when the dialog cannot
// be shown, is cancelled or times out, or its text cannot be read.
std::string GetPasscodeFromDialog();
std::string GetPasscodeFromMacOSDialog();
