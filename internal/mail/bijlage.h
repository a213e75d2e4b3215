// One attachment of a mail, incoming or outgoing.
#pragma once

#include <string>

namespace orvanta::mail {

struct Bijlage {
    std::string Naam;  // file name, last path element only
    std::string Mime;  // media type without parameters, lower case; may be empty
    std::string Data;  // the decoded bytes
};

}  // namespace orvanta::mail
