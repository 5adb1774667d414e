// The tool's commands on XML 1.0 documents (plumex::Document and
// plumex::Checker), its default. Each returns the exit status
// (console/tool.h): 0 done, 1 the work failed.
#ifndef PLUMEX_TOOLS_XML_COMMANDS_H
#define PLUMEX_TOOLS_XML_COMMANDS_H
#include <cstddef>
#include <string>
#include <vector>

#include "path.h"

namespace plumex::tool {

/// run_xml_check: checks each file for well-formedness as it is read, without
/// building a tree; reports every failing one as "plumex-tool:
/// FILE:LINE:COLUMN: message" (or "plumex-tool: FILE: message" where there is
/// no position) and goes on.
int run_xml_check(const std::vector<std::string>& files);

/// run_xml_print: writes the document back as XML, indented where that
/// adds only whitespace between elements, to `output` ("-": standard output).
int run_xml_print(const std::string& file, std::size_t indent, const std::string& output);

/// run_xml_get: writes what `path` (given as `path_text`) reaches, one
/// element a line: the text of an element without child elements, the
/// subtree of one with them; 1 with a message when nothing matches.
int run_xml_get(const std::vector<PathStep>& path, const std::string& path_text,
                const std::string& file, const std::string& output);

/// run_xml_stats: counts the document's elements and times its parse.
int run_xml_stats(const std::string& file, const std::string& output);

}  // namespace plumex::tool

#endif  // PLUMEX_TOOLS_XML_COMMANDS_H
