#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace prnctrl::cli {

// Shell completion for prnctl, made from its own command tree: the commands, each command's
// options and jobs (eds read ...), the options that take a value (whose next word is not a
// command), and extra words for a command (call's member names).
struct CompletionExtras {
    std::string command;
    std::vector<std::string> words;
};

// The script for shell "bash", "zsh" or "fish"; empty for another shell.
std::string CompletionScript(const CLI::App& root, const std::string& shell,
                             const std::vector<CompletionExtras>& extras);

}  // namespace prnctrl::cli
