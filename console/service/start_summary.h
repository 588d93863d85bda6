// The lines the service prints once it serves: where it listens, who may
// administer it, where its log and state are; so that an operator at the
// terminal need not look anything up.
#pragma once

#include <string>
#include <vector>

class DsCommu;

// The block for a started engine, first line "running", then one indented
// "what: where" line each, the state folder last.
std::vector<std::string> StartSummary(DsCommu& engine);
