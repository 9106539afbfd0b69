// Catches the kernel's message boxes for the life of a test.
#pragma once

#include "platform/win/msgbox.h"

#include <string>
#include <vector>

class MessageLog {
public:
    // The lambda captures this, so the presenter is tied to this object's address; that is why
    // copying is deleted below. Returning IDOK answers each box at once, and the request stays in
    // boxes.
    MessageLog()
        : previous_(SetMessageBoxPresenter([this](const MessageBoxRequest& r) {
              boxes.push_back(r);
              return IDOK;
          })) {}
    // Logs that overlap must end in reverse order of creation, or an older presenter comes back
    // too early.
    ~MessageLog() { SetMessageBoxPresenter(previous_); }
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    std::vector<MessageBoxRequest> boxes;

private:
    MessageBoxPresenter previous_;
};

inline constexpr const char* kUnknownIdText =
    "Инструкция создать блок не может быть выполнена.\nQ7-ядру неизвестен предложенный идентификатор";
inline constexpr const char* kUnregisteredIdText =
    "Предпринята попытка обращения к блоку\nс незарегистрированным идентификатором";
