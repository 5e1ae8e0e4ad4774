// SPDX-License-Identifier: MIT
#pragma once
// The process's limit of open files: every driver link keeps its device open for the life of the
// window, so the program takes all the files the system allows it.

#include <string>

// Raises the soft limit of open files to the hard limit. Returns an empty text, or why it could
// not.
std::string RaiseOpenFilesLimit();
