// Temporary folders and whole files for the suites that serve simulated
// devices, whose state and request logs are files.
#pragma once

#include <string>
#include <vector>

// A folder under TMPDIR (or /tmp) named after Purpose; empty on failure.
std::string MakeTemporaryFolder(const std::string& Purpose);
void RemoveFolder(const std::string& Folder);
std::string ReadWholeFile(const std::string& Path);
void WriteWholeFile(const std::string& Path, const std::string& Text);
std::vector<std::string> ReadLines(const std::string& Path);
