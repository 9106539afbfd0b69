// The kernel's message box: text and caption come from the kernel library's string table, the
// box has no owner window and is shown by whichever thread meets the problem.
#pragma once

// Caption and text ids are rows of the string table (modules/Tolmaro2/messages.h names them),
// at most 59 and 511 characters are shown; type is the MessageBox type. Returns the button
// pressed.
int KernelMessage(unsigned textId, unsigned captionId, unsigned type);
