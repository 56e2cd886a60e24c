#pragma once

// The product's web pages, opened in the user's browser through the desktop's opener
// (xdg-open): the main page, the page of instructions for one gizmo, and the discount page.

#include <string>
#include <string_view>

// The web site the pages live on, with its trailing slash.
inline constexpr std::string_view WebSite = "https://www.orbelle.example/";

// The main page.
std::string MainWebPage();
// The page of playing instructions for the gizmo with the identifier (its stage's fileID).
std::string PlayingWebPage(std::string_view gizmoID);
// The discount page.
std::string DiscountWebPage();

// Hands the address to the desktop's opener, which runs without the player waiting for it.
// Returns an empty text when the opener started, else the message to show: there is no
// opener (xdg-open is not on the PATH) or it could not be started.
std::string OpenWebPage(const std::string& address);
