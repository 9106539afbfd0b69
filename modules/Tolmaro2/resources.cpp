/*
 * Creates the library's single module instance on first use, fills its string table and attaches
 * the stylesheet as a typed resource. Callers share that one instance and look up texts by number.
 */
#include "modules/Tolmaro2/resources.h"

#include "modules/Tolmaro2/stylesheet.h"

// Both statics are initialised once even if several threads make the first call together; the
// later ones wait until the stylesheet is attached.
HINSTANCE Tolmaro2Instance() {
    // The numbers must match the constants in messages.h, and gaps such as 8 are allowed because
    // each row carries its own id.
    static HINSTANCE__ instance{
        {1, "Tolmaro2"},
        {2, "Q7.Numcore"},
        {3, "Q7.Vantrel"},
        {4, "Q7.Murvex"},
        {5, "Q7.Dashtor"},
        {6, "Инструкция создать блок не может быть выполнена.\nQ7-ядру неизвестен предложенный идентификатор"},
        {7, "Предпринята попытка обращения к блоку\nс незарегистрированным идентификатором"},
        {9, "Неуспешный вызов MSXML-COM-сервера."},
        {10, "3 секунды математическое ядро\nпродолжает выполнять шаг сиуляции.\n\nЗавершить работу ядра принудительно?"},
        {11, "Математическое ядро активно. Изменения\nвозможны после завершения симуляции."},
        {12, "Вы забыли установить свойства симмуляции.\nРасчет выполняется с настройками по умолчанию:\n0, 0.01 .. 1; Euler; ..."},
        {14, "Не найден один из требуемых серверов визуализации.\n(осциллограф, шкальный или цифровой прибор, ...)"},
        {19, "Текущая версия Q7-ядра не поддерживает частотный анализ для MIMO-систем"},
    };
    // Typed resources, bound once, before the first caller can read them.
    static const bool typedResources = (instance.addResource(RT_XLST, IDR_XLST4TOVAX, Xlst4TovaxText()), true);
    (void)typedResources;
    return &instance;
}
