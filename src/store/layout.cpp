#include "store/layout.h"

#include "platform/path_text.h"

std::filesystem::path StoreLayout::version(const std::string& name) const { return versions() / path_from_text(name); }

std::filesystem::path StoreLayout::slot(const std::string& name) const { return saves() / path_from_text(name); }
