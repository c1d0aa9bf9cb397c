// What the post-boot popup shows: the message the main program left in the
// message file, and the bubble's HTML around it.
#pragma once

#include "ce/cstring.h"

// Reads the message file's first kMaxMessageBytes bytes as UTF-16 (cut to
// whole characters and at a NUL), then deletes the file unless told to
// keep it. A file that is missing or cannot be read gives an empty message.
CString ReadHalveyMessage(const CString& messageFile, bool remove = true);

// The message as the bubble's format takes it: without trailing blanks and
// without its own final full stop, which the format adds (the shared
// strings end with one for the progress dialog).
CString BubbleMessageText(const CString& message);

// The bubble's HTML: kBubbleHtmlFormat filled with the message (as
// BubbleMessageText gives it) and the
// two button texts. The texts are escaped for HTML (& < > " '), so that a
// path or a button text cannot break the markup; ordinary texts are
// inserted as they are.
CString HalveyNotificationHtml(const CString& message, const CString& viewReportButton,
                               const CString& dismissButton);

// & < > " ' as character references; everything else unchanged.
CString EscapeHtmlText(const CString& text);
