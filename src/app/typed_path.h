#pragma once

// Where a path typed into the player's Open dialog leads.

#include <string>
#include <string_view>

// The file a person means by typed, read as a shell reads a path: a full path stands as it
// is; "~" and "~/..." start in the home folder ($HOME, else the account's), "~name/..." in
// that account's home; anything else is a name in folder, the folder the dialog shows (the
// working folder when folder is empty). Empty when typed is empty. A "~name" with no such
// account is taken as a name in folder, so that a failed load names the file it looked for.
std::string ResolveTypedPath(std::string_view typed, std::string_view folder);
