#pragma once

#include <string>
#include <string_view>

// The address of a release archive: the release base, "/releases/download/", the tag with every
// byte outside the URL's unreserved characters percent-encoded (a blank becomes "%20"), and
// "/file.zip".
std::string release_address(std::string_view release_base, std::string_view tag);
