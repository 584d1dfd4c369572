// The one rule that tells a query from any other statement before anything
// is sent to the server.
//
// A named query of a profile, of the agent or of the wizard is converted
// only when it is a query: after blanks and comments it begins with SELECT,
// WITH, VALUES or TABLE, or with a SELECT in parentheses. Statements that
// return a result set too (OPTIMIZE TABLE, REPAIR TABLE, ANALYZE TABLE,
// SHOW, CALL) would pass the server's prepare check and act on the server
// when they run; they are refused unrun. A comment the server executes
// (/*! ... */, /*M! ... */) is not skipped: its text counts as the
// statement, so it is refused.
// Layer model; it may use base.
#pragma once

#include <string>
#include <string_view>

// Whether text (as the user gave it) is a query by the rule above.
bool udb_is_query_text(std::u16string_view text);
bool udb_is_query_text(std::string_view utf8);

// What a user is told of a text refused by that rule.
std::u16string udb_not_a_query_text();
