#pragma once
// Embedded data files ("LANGDATA", "OUI"), compiled into the program as a GResource bundle.
#include <string>

// The whole resource as bytes; empty when the program has no such resource.
std::string LoadResource(const std::string& name);
