#pragma once

// Opens a "New version" dialog; its Install starts downloading and installing a release.
void new_version();
