#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamberol::core::url {

// A host name in its ASCII form: mapped, normalised and checked by UTS #46 (non-transitional, with
// the bidi and joiner checks, without the hyphen, STD3 and DNS length rules), labels in Punycode.
// An all-ASCII name is only lower-cased. None when the name is refused or maps to nothing.
// ICU does the processing: libidn2 applies IDNA2008's code point, hyphen and length rules on top of
// UTS #46 and so refuses host names that URLs accept (symbols such as U+2665, "-x.b\u00FCcher").
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace tamberol::core::url
