// The kernel's message box: text and caption come from the kernel library's string table, the
// box has no owner window and is shown by whichever thread meets the problem.
#pragma once

// Caption and text ids are rows of the string table; type is the MessageBox type.
void KernelMessage(int textId, int captionId, unsigned type);
