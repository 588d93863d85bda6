// The stored form of "ServiceLoginInfo", the text clients are shown after
// login. The settings text file keeps it in base64 ("_-" alphabet). The
// registry store keeps it as it stands when it can, and a text it cannot
// keep (a line break or a double quote, as a multi-line text has) as
// "base64:" followed by its base64, so that it survives a restart.
#pragma once

#include <string>

std::string LoginInfoStoredForm(const std::string& text);
// Reads either form of the current store.
std::string LoginInfoFromStored(const std::string& stored);
