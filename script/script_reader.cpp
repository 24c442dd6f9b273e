#include "script/script_file.h"

#include <charconv>
#include <cmath>

namespace
{
bool IsLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsNameChar(char c)
{
    return IsLetter(c) || CTextFile::IsDigit(c) || c == '_';
}

// The decimal value of a run of digits with at most one point, as atof gives
// it but independent of the locale: too large gives infinity, too small zero.
double DecimalValue(const std::string& text)
{
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    if (error == std::errc::result_out_of_range)
    {
        for (const char c : text)
        {
            if (c == '.')
                break;
            if (c != '0')
                return HUGE_VAL;
        }
        return 0.0;
    }
    if (error != std::errc())
        return 0.0;
    return value;
}
} // namespace

CScriptFile::~CScriptFile()
{
    FreeTree();
}

void CScriptFile::FreeTree()
{
    m_root.reset();
}

bool CScriptFile::Load(const std::string& path, CStatusList& status)
{
    status.AddLine("Loading " + path + "...");
    if (!OpenInput(path, status))
        return false;
    m_line = 0;
    m_errors = 0;
    m_bytes = 0;

    m_root = std::make_unique<CScriptNode>();
    m_root->m_kind = KindBlock;
    m_root->m_state = StateRoot;
    CScriptNode* current = m_root.get();

    ReadChar();
    while (m_current != 0)
    {
        ++m_line;
        current = ParseLine(current);
        ConsumeLineBreak();
    }
    CloseInput();

    status.AddLine("There were " + std::to_string(m_errors) + " errors during loading.");
    status.AddLine("A total of " + std::to_string(m_bytes) + " bytes were read.");
    status.AddLine("");
    return true;
}

void CScriptFile::CloseNode(CScriptNode*& current)
{
    current->m_noBraces = true;
    current->m_state = StateClosed;
    current = current->m_parent;
}

CScriptNode* CScriptFile::ParseLine(CScriptNode* current)
{
    std::string token;
    for (;;)
    {
        const char c = m_current;
        if (IsLineEnd(c))
            return current;
        const std::uint8_t state = current->m_state;
        const std::uint8_t kind = current->m_kind;

        if (c == ' ' || c == '\t')
        {
            SkipBlanks();
        }
        else if (c == '#')
        {
            SkipToLineEnd();
            return current;
        }
        else if (IsLetter(c))
        {
            if (state == StateNamed)
            {
                ReportUnexpected(c);
                ReadChar();
                continue;
            }
            token.clear();
            ReadName(token);
            if (state == StateRoot)
            {
                current = current->AddChild(token, StateNamed);
            }
            else if (state == StateAssigned)
            {
                current->AddString(KindWords, token);
                CloseNode(current);
            }
            else if (kind == KindNone)
            {
                // The first item of an empty block: a key if an '=' follows, else a word list.
                if (SkipTo('='))
                {
                    current = current->AddChild(token, StateAssigned);
                    ReadChar();
                }
                else
                {
                    current->AddString(KindWords, token);
                }
            }
            else if (kind == KindBlock)
            {
                current = current->AddChild(token, StateNamed);
            }
            else if (kind == KindWords)
            {
                current->AddString(KindWords, token);
            }
            else
            {
                ReportUnexpected(m_current);
                ReadChar();
            }
        }
        else if (IsDigit(c))
        {
            if (state == StateAssigned)
            {
                current->AddNumber(ReadNumber(nullptr));
                CloseNode(current);
            }
            else if (state == StateOpen)
            {
                // Digits followed by letters give the value of the digits and a key of both.
                const double value = ReadNumber(&token);
                ReadName(token);
                if (kind == KindNone)
                {
                    if (SkipTo('='))
                    {
                        current = current->AddChild(token, StateAssigned);
                        ReadChar();
                    }
                    else
                    {
                        current->AddNumber(value);
                    }
                }
                else if (kind == KindBlock)
                {
                    current = current->AddChild(token, StateNamed);
                }
                else if (kind == KindNumbers)
                {
                    current->AddNumber(value);
                }
                else
                {
                    ReportError("No number expected.");
                    CountError();
                    ReadNumber(nullptr);
                }
            }
            else if (state == StateRoot)
            {
                token.clear();
                ReadName(token);
                current = current->AddChild(token, StateNamed);
            }
            else
            {
                ReportError("No number expected.");
                CountError();
                ReadNumber(nullptr);
            }
        }
        else if (c == '-')
        {
            if (state == StateAssigned ||
                (state == StateOpen && (kind == KindNone || kind == KindNumbers)))
            {
                ReadChar();
                if (IsDigit(m_current))
                {
                    current->AddNumber(-ReadNumber(nullptr));
                    if (state == StateAssigned)
                        CloseNode(current);
                }
                else
                {
                    ReportError("A number was expected.");
                    CountError();
                }
            }
            else
            {
                ReportUnexpected(c);
                ReadChar();
            }
        }
        else if (c == '=' && state == StateNamed)
        {
            current->m_state = StateAssigned;
            ReadChar();
        }
        else if (c == '{' && state == StateAssigned)
        {
            current->m_state = StateOpen;
            ReadChar();
        }
        else if (c == '{' && state == StateOpen && (kind == KindNone || kind == KindBlock))
        {
            current = current->AddChild(std::string(), StateOpen);
            ReadChar();
        }
        else if (c == '}' && state == StateOpen)
        {
            current->m_state = StateClosed;
            current = current->m_parent;
            ReadChar();
        }
        else if (c == '"' && (state == StateAssigned ||
                              (state == StateOpen && (kind == KindNone || kind == KindQuoted))))
        {
            ReadChar();
            token.clear();
            ReadQuoted(token);
            current->AddString(KindQuoted, token);
            if (state == StateAssigned)
                CloseNode(current);
            if (m_current == '"')
            {
                ReadChar();
            }
            else
            {
                ReportError("There is no ending \" of the string");
                CountError();
            }
        }
        else
        {
            ReportUnexpected(c);
            ReadChar();
        }
    }
}

void CScriptFile::ReadName(std::string& name)
{
    ReadWhile(IsNameChar, &name);
}

double CScriptFile::ReadNumber(std::string* text)
{
    // Digits with at most one point among them.
    std::string digits;
    ReadWhile(IsDigit, &digits);
    if (m_current == '.')
    {
        digits.push_back('.');
        ReadChar();
        ReadWhile(IsDigit, &digits);
    }
    const double value = DecimalValue(digits);
    if (text != nullptr)
        *text = std::move(digits);
    return value;
}

void CScriptFile::ReadQuoted(std::string& text)
{
    ReadWhile([](char c) { return c != '"' && !IsLineEnd(c); }, &text);
}

// The look-ahead on the first item of an empty block: crosses line ends and
// comment lines, so a key and its '=' may stand on different lines.
bool CScriptFile::SkipTo(char c)
{
    SkipBlanks();
    while (m_current == '\n' || m_current == '\r')
    {
        ConsumeLineBreak();
        ++m_line;
        SkipBlanks();
        if (m_current == '#')
            SkipToLineEnd();
    }
    return m_current == c;
}
