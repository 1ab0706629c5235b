#include "support/callstack/DemangleNodeKinds.h"

#include <cstdio>

namespace Yarro {
namespace Callstack {

namespace {

// Qualifier texts in their fixed printing order, whatever their order in the name.
void putQualifiers(int32_t flags, DemanglePass& pass)
{
    if (flags & kQualConst)
        pass.put(" const");
    if (flags & kQualVolatile)
        pass.put(" volatile");
    if (flags & kQualRestrict)
        pass.put(" restrict");
    if (flags & kQualLRef)
        pass.put(" &");
    if (flags & kQualRRef)
        pass.put(" &&");
}

void putText(const DemangleNode* node, DemanglePass& pass) { pass.put(node->text, size_t(node->number)); }

// The list a pack reference stands for.
ListNode* packList(DemangleNode* node)
{
    for (int depth = 0; node && node->isReference() && depth <= kDemangleMaxDepth; ++depth)
        node = node->left;
    return dynamic_cast<ListNode*>(node);
}

} // namespace

void demanglePrintFirst(DemangleNode* node, DemanglePass& pass)
{
    if (!node)
        return;
    DemanglePassStep step(pass);
    if (step)
        node->printFirst(pass);
}

void demanglePrintSecond(DemangleNode* node, DemanglePass& pass)
{
    if (!node)
        return;
    DemanglePassStep step(pass);
    if (step)
        node->printSecond(pass);
}

// --- names -------------------------------------------------------------------------------------

void SpecialNameNode::printFirst(DemanglePass& pass)
{
    static const char* const kPrefixes[] = {
        "vtable for ", "VTT for ", "typeinfo for ", "typeinfo name for ", "covariant return thunk to ",
        "virtual thunk to ", "non-virtual thunk to ", "guard variable for ", "reference temporary for ",
    };
    pass.put(kPrefixes[number]);
    demanglePrintWhole(right, pass);
}

DemangleNode* SpecialNameNode::baseNameNode(int depth)
{
    const auto which = SpecialName(number);
    if (which == SpecialName::GuardVariable || which == SpecialName::ReferenceTemporary || !right
        || demangleDeepEnough(depth))
        return this;
    return right->baseNameNode(depth + 1);
}

void ConstructionVtableNode::printFirst(DemanglePass& pass)
{
    pass.put("construction vtable for ");
    demanglePrintWhole(left, pass);
    pass.put("-in-");
    demanglePrintWhole(right, pass);
}

DemangleNode* ConstructionVtableNode::baseNameNode(int depth)
{
    return right && !demangleDeepEnough(depth) ? right->baseNameNode(depth + 1) : this;
}

void SourceNameNode::printFirst(DemanglePass& pass)
{
    static const char kAnonymous[] = "_GLOBAL__N";
    if (number > 9 && std::strncmp(text, kAnonymous, sizeof kAnonymous - 1) == 0)
        pass.put("(anonymous namespace)");
    else
        putText(this, pass);
}

void NestedNameNode::printFirst(DemanglePass& pass)
{
    demanglePrintWhole(left, pass);
    pass.put("::");
    demanglePrintWhole(right, pass);
}

bool NestedNameNode::endsWithTemplateArgs(bool parsing, int depth) const
{
    return right && !demangleDeepEnough(depth) && right->endsWithTemplateArgs(parsing, depth + 1);
}

bool NestedNameNode::isCtorDtorOrConversion(int depth) const
{
    return right && !demangleDeepEnough(depth) && right->isCtorDtorOrConversion(depth + 1);
}

DemangleNode* NestedNameNode::baseNameNode(int depth)
{
    return right && !demangleDeepEnough(depth) ? right->baseNameNode(depth + 1) : this;
}

void StdStringNode::printFirst(DemanglePass& pass)
{
    pass.put(number == 1 ? "std::basic_string<char, std::char_traits<char>, std::allocator<char> >" : "std::string");
}

void TemplateArgsNode::printFirst(DemanglePass& pass)
{
    demanglePrintWhole(left, pass);
    pass.put("<");
    const int64_t before = pass.count();
    demanglePrintWhole(right, pass);
    if (pass.count() != before && pass.last() == '>')
        pass.put(" ");
    pass.put(">");
}

bool TemplateArgsNode::isCtorDtorOrConversion(int depth) const
{
    return left && !demangleDeepEnough(depth) && left->isCtorDtorOrConversion(depth + 1);
}

DemangleNode* TemplateArgsNode::baseNameNode(int depth)
{
    return left && !demangleDeepEnough(depth) ? left->baseNameNode(depth + 1) : this;
}

void ListNode::printFirst(DemanglePass& pass)
{
    if (!left)
        return;
    demanglePrintWhole(left, pass);
    // A list is a flat chain: every element's visit counts against the pass, not the depth.
    for (DemangleNode* next = right; next && pass.ok(); next = next->right) {
        pass.setPendingSeparator(", ");
        demanglePrintWhole(next->left, pass);
        pass.clearPendingSeparator();
    }
}

size_t ListNode::listLength(int) const
{
    size_t count = 0;
    for (const DemangleNode* node = this; node && node->left; node = node->right)
        ++count;
    return count;
}

// --- references and qualifiers -----------------------------------------------------------------

bool ReferenceNode::endsWithTemplateArgs(bool parsing, int depth) const
{
    return left && !demangleDeepEnough(depth) && left->endsWithTemplateArgs(parsing, depth + 1);
}

bool ReferenceNode::isCtorDtorOrConversion(int depth) const
{
    return left && !demangleDeepEnough(depth) && left->isCtorDtorOrConversion(depth + 1);
}

DemangleNode* ReferenceNode::baseNameNode(int depth)
{
    return left && !demangleDeepEnough(depth) ? left->baseNameNode(depth + 1) : this;
}

bool ReferenceNode::isRefOrPtrToFunctionOrArray(int depth) const
{
    return left && !demangleDeepEnough(depth) && left->isRefOrPtrToFunctionOrArray(depth + 1);
}

bool ReferenceNode::isFunction(int depth) const
{
    return left && !demangleDeepEnough(depth) && left->isFunction(depth + 1);
}

bool ReferenceNode::isCvQualified(int depth) const
{
    return left && !demangleDeepEnough(depth) && left->isCvQualified(depth + 1);
}

bool ReferenceNode::isArray(int depth) const { return left && !demangleDeepEnough(depth) && left->isArray(depth + 1); }

size_t ReferenceNode::listLength(int depth) const
{
    return left && !demangleDeepEnough(depth) ? left->listLength(depth + 1) : 0;
}

bool ReferenceNode::resolveForward(DemangleNode* const* table, size_t count, DemanglePass& pass)
{
    if (!left) {
        if (number < 0 || size_t(number) >= count || !table[number])
            return false;
        left = table[number];
    }
    return DemangleNode::resolveForward(table, count, pass);
}

void CvQualifiersNode::printFirst(DemanglePass& pass)
{
    demanglePrintFirst(left, pass);
    putQualifiers(number, pass);
}

void CvQualifiersNode::printSecond(DemanglePass& pass)
{
    demanglePrintSecond(left, pass);
    putQualifiers(number >> kMemberQualifierShift, pass);
}

bool CvQualifiersNode::endsWithTemplateArgs(bool parsing, int depth) const
{
    return parsing && left && !demangleDeepEnough(depth) && left->endsWithTemplateArgs(parsing, depth + 1);
}

bool CvQualifiersNode::isCtorDtorOrConversion(int depth) const
{
    return left && !demangleDeepEnough(depth) && left->isCtorDtorOrConversion(depth + 1);
}

DemangleNode* CvQualifiersNode::baseNameNode(int depth)
{
    return left && !demangleDeepEnough(depth) ? left->baseNameNode(depth + 1) : this;
}

bool CvQualifiersNode::isRefOrPtrToFunctionOrArray(int depth) const
{
    return left && !demangleDeepEnough(depth) && left->isRefOrPtrToFunctionOrArray(depth + 1);
}

bool CvQualifiersNode::isFunction(int depth) const
{
    return left && !demangleDeepEnough(depth) && left->isFunction(depth + 1);
}

bool CvQualifiersNode::isArray(int depth) const
{
    return left && !demangleDeepEnough(depth) && left->isArray(depth + 1);
}

DemangleNode* CvQualifiersNode::extractCvQualifiers(DemangleNode** place)
{
    *place = left;
    return this;
}

size_t CvQualifiersNode::listLength(int depth) const
{
    return left && !demangleDeepEnough(depth) ? left->listLength(depth + 1) : 0;
}

void VendorQualifierNode::printFirst(DemanglePass& pass)
{
    demanglePrintFirst(left, pass);
    if (number == 0) {
        pass.put(" ");
        demanglePrintWhole(right, pass);
    }
}

void VendorQualifierNode::printSecond(DemanglePass& pass)
{
    demanglePrintSecond(left, pass);
    if (number == 1) {
        pass.put(" ");
        demanglePrintWhole(right, pass);
    }
}

DemangleNode* VendorQualifierNode::baseNameNode(int depth)
{
    return left && !demangleDeepEnough(depth) ? left->baseNameNode(depth + 1) : this;
}

bool VendorQualifierNode::isFunction(int depth) const
{
    return left && !demangleDeepEnough(depth) && left->isFunction(depth + 1);
}

size_t VendorQualifierNode::listLength(int depth) const
{
    return left && !demangleDeepEnough(depth) ? left->listLength(depth + 1) : 0;
}

// --- functions ---------------------------------------------------------------------------------

void FunctionTypeNode::printSecond(DemanglePass& pass)
{
    pass.put("(");
    demanglePrintWhole(right, pass);
    pass.put(")");
    demanglePrintSecond(left, pass);
}

void FunctionEncodingNode::printStart(DemanglePass& pass, bool openUnnamed)
{
    const int64_t before = pass.count();
    demanglePrintFirst(right, pass);
    if (pass.count() != before) {
        const DemangleNode* returnType = right ? right->left : nullptr;
        if (!(left && returnType && returnType->isRefOrPtrToFunctionOrArray(0)))
            pass.put(" ");
    }
    if (left)
        demanglePrintFirst(left, pass);
    else if (openUnnamed)
        pass.put("(");
}

void FunctionEncodingNode::printSecond(DemanglePass& pass)
{
    if (!left)
        pass.put(")");
    demanglePrintSecond(right, pass);
}

void FunctionEncodingNode::printWhole(DemanglePass& pass)
{
    printStart(pass, false);
    if (left)
        demanglePrintSecond(left, pass);
    demanglePrintSecond(right, pass);
}

bool FunctionEncodingNode::endsWithTemplateArgs(bool parsing, int depth) const
{
    return parsing && left && !demangleDeepEnough(depth) && left->endsWithTemplateArgs(parsing, depth + 1);
}

// --- declarators -------------------------------------------------------------------------------

void PointerLikeNode::printFirst(DemanglePass& pass)
{
    demanglePrintFirst(left, pass);
    if (left && left->isArray(0))
        pass.put(" (");
    pass.put(text);
}

void PointerLikeNode::printSecond(DemanglePass& pass)
{
    if (left && left->isArray(0))
        pass.put(")");
    demanglePrintSecond(left, pass);
}

DemangleNode* PointerLikeNode::baseNameNode(int depth)
{
    return left && !demangleDeepEnough(depth) ? left->baseNameNode(depth + 1) : this;
}

bool PointerLikeNode::isRefOrPtrToFunctionOrArray(int depth) const
{
    return left && !demangleDeepEnough(depth)
           && (left->isFunction(depth + 1) || left->isRefOrPtrToFunctionOrArray(depth + 1));
}

size_t PointerLikeNode::listLength(int depth) const
{
    return left && !demangleDeepEnough(depth) ? left->listLength(depth + 1) : 0;
}

void ComplexNode::printFirst(DemanglePass& pass)
{
    demanglePrintWhole(left, pass);
    pass.put(text);
}

void PackExpansionNode::printFirst(DemanglePass& pass)
{
    DemangleNode* pattern = left;
    if (!pattern)
        return;
    const size_t length = pattern->listLength(0);
    if (length == 0)
        return;
    if (pattern->isReference() || length == 1) {
        demanglePrintWhole(pattern, pass);
        return;
    }
    DemangleNode* holder = pattern;
    for (int depth = 0; holder && !(holder->left && holder->left->isReference()); ++depth)
        holder = depth > kDemangleMaxDepth ? nullptr : holder->left;
    ListNode* pack = holder ? packList(holder->left) : nullptr;
    if (!pack) {
        demanglePrintWhole(pattern, pass);
        return;
    }
    DemangleNode* const reference = holder->left;
    size_t index = 0;
    for (DemangleNode* element = pack; element && element->left && index < length && pass.ok();
         element = element->right, ++index) {
        if (index > 0)
            pass.put(", ");
        holder->left = element->left;
        pattern->cachedLength = -1;
        demanglePrintWhole(pattern, pass);
    }
    holder->left = reference;
    pattern->cachedLength = -1;
}

bool PackExpansionNode::endsWithTemplateArgs(bool parsing, int depth) const
{
    return left && !demangleDeepEnough(depth) && left->endsWithTemplateArgs(parsing, depth + 1);
}

void ArrayNode::printDimension(DemanglePass& pass)
{
    pass.put(" [");
    if (right) {
        demanglePrintWhole(right, pass);
    } else if (number != 0) {
        char digits[16];
        const int count = std::snprintf(digits, sizeof digits, "%u", unsigned(number));
        pass.put(digits, size_t(count));
    }
    pass.put("]");
}

void ArrayNode::printSecond(DemanglePass& pass)
{
    printDimension(pass);
    const bool elementIsArray = left && left->isArray(0);
    pass.setDropSpace(elementIsArray);
    demanglePrintSecond(left, pass);
    pass.setDropSpace(false);
}

void ArrayNode::printWhole(DemanglePass& pass)
{
    demanglePrintWhole(left, pass);
    printDimension(pass);
}

void MemberPointerNode::printFirst(DemanglePass& pass)
{
    demanglePrintFirst(right, pass);
    demanglePrintWhole(left, pass);
    pass.put("::*");
    demanglePrintSecond(right, pass);
}

DemangleNode* MemberPointerNode::baseNameNode(int depth)
{
    return left && !demangleDeepEnough(depth) ? left->baseNameNode(depth + 1) : this;
}

bool MemberPointerNode::isRefOrPtrToFunctionOrArray(int depth) const
{
    return right && !demangleDeepEnough(depth) && right->isFunction(depth + 1);
}

void DecltypeNode::printFirst(DemanglePass& pass)
{
    pass.put("decltype(");
    demanglePrintWhole(right, pass);
    pass.put(")");
}

void UnresolvedNameNode::printFirst(DemanglePass& pass)
{
    if (number == 1)
        pass.put("::");
    if (left) {
        demanglePrintWhole(left, pass);
        pass.put("::");
    }
    demanglePrintWhole(right, pass);
}

DemangleNode* UnresolvedNameNode::baseNameNode(int depth)
{
    return right && !demangleDeepEnough(depth) ? right->baseNameNode(depth + 1) : this;
}

bool UnresolvedNameNode::endsWithTemplateArgs(bool parsing, int depth) const
{
    return right && !demangleDeepEnough(depth) && right->endsWithTemplateArgs(parsing, depth + 1);
}

void CtorNameNode::printFirst(DemanglePass& pass)
{
    pass.put(text);
    if (!right)
        return;
    DemanglePassStep step(pass);
    if (step)
        right->printBaseName(pass);
}

DemangleNode* CtorNameNode::baseNameNode(int depth)
{
    return right && !demangleDeepEnough(depth) ? right->baseNameNode(depth + 1) : this;
}

void CloneSuffixNode::printFirst(DemanglePass& pass)
{
    demanglePrintWhole(left, pass);
    pass.put(" (");
    putText(this, pass);
    pass.put(")");
}

DemangleNode* CloneSuffixNode::baseNameNode(int depth)
{
    return left && !demangleDeepEnough(depth) ? left->baseNameNode(depth + 1) : this;
}

void VectorTypeNode::printFirst(DemanglePass& pass)
{
    if (left)
        demanglePrintWhole(left, pass);
    else
        pass.put("pixel");
    pass.put(" vector[");
    if (right)
        demanglePrintWhole(right, pass);
    else if (text)
        putText(this, pass);
    pass.put("]");
}

DemangleNode* VectorTypeNode::baseNameNode(int depth)
{
    return left && !demangleDeepEnough(depth) ? left->baseNameNode(depth + 1) : nullptr;
}

// --- literals ----------------------------------------------------------------------------------

void IntegerLiteralNode::printFirst(DemanglePass& pass)
{
    struct Style {
        char code;
        const char* prefix;
        bool isSigned;
        const char* suffix;
    };
    static const Style kStyles[] = {
        {'a', "(signed char)", true, ""}, {'c', "(char)", true, ""},
        {'h', "(unsigned char)", false, ""}, {'i', "", true, ""},
        {'j', "", false, "u"}, {'l', "", true, "l"},
        {'m', "", false, "ul"}, {'n', "(__int128)", true, ""},
        {'o', "(unsigned __int128)", false, ""}, {'s', "(short)", true, ""},
        {'t', "(unsigned short)", false, ""}, {'w', "(wchar_t)", false, ""},
        {'x', "", true, "ll"}, {'y', "", false, "ull"},
    };
    for (const Style& style : kStyles) {
        if (style.code != mType)
            continue;
        pass.put(style.prefix);
        if (style.isSigned && number > 0 && text[0] == 'n') {
            pass.put("-");
            pass.put(text + 1, size_t(number - 1));
        } else {
            putText(this, pass);
        }
        pass.put(style.suffix);
        return;
    }
}

void FloatLiteralNode::printFirst(DemanglePass& pass)
{
    char formatted[64];
    const int count = std::snprintf(formatted, sizeof formatted, "%a", value);
    if (count > 0)
        pass.put(formatted, size_t(count) < sizeof formatted ? size_t(count) : sizeof formatted - 1);
    if (number == 1)
        pass.put("f");
}

void TypedLiteralNode::printFirst(DemanglePass& pass)
{
    pass.put("(");
    demanglePrintWhole(left, pass);
    pass.put(")");
    putText(this, pass);
}

// --- operators and expressions -----------------------------------------------------------------

namespace {

constexpr DemangleOperator kOperators[] = {
    {"aN", OperatorForm::Binary, "&="},   {"aS", OperatorForm::Binary, "="},    {"aa", OperatorForm::Binary, "&&"},
    {"an", OperatorForm::Binary, "&"},    {"cm", OperatorForm::Binary, ","},    {"dV", OperatorForm::Binary, "/="},
    {"dv", OperatorForm::Binary, "/"},    {"eO", OperatorForm::Binary, "^="},   {"eo", OperatorForm::Binary, "^"},
    {"eq", OperatorForm::Binary, "=="},   {"ge", OperatorForm::Binary, ">="},   {"gt", OperatorForm::Binary, ">"},
    {"lS", OperatorForm::Binary, "<<="},  {"le", OperatorForm::Binary, "<="},   {"ls", OperatorForm::Binary, "<<"},
    {"lt", OperatorForm::Binary, "<"},    {"mI", OperatorForm::Binary, "-="},   {"mL", OperatorForm::Binary, "*="},
    {"mi", OperatorForm::Binary, "-"},    {"ml", OperatorForm::Binary, "*"},    {"ne", OperatorForm::Binary, "!="},
    {"oR", OperatorForm::Binary, "|="},   {"oo", OperatorForm::Binary, "||"},   {"or", OperatorForm::Binary, "|"},
    {"pL", OperatorForm::Binary, "+="},   {"pl", OperatorForm::Binary, "+"},    {"pm", OperatorForm::Binary, "->*"},
    {"pt", OperatorForm::Binary, "->"},   {"rM", OperatorForm::Binary, "%="},   {"rS", OperatorForm::Binary, ">>="},
    {"rm", OperatorForm::Binary, "%"},    {"rs", OperatorForm::Binary, ">>"},   {"ad", OperatorForm::Unary, "&"},
    {"de", OperatorForm::Unary, "*"},     {"co", OperatorForm::Unary, "~"},     {"ng", OperatorForm::Unary, "-"},
    {"nt", OperatorForm::Unary, "!"},     {"ps", OperatorForm::Unary, "+"},     {"pp", OperatorForm::Increment, "++"},
    {"mm", OperatorForm::Increment, "--"}, {"qu", OperatorForm::Conditional, "?"}, {"st", OperatorForm::Sizeof, " sizeof"},
    {"sz", OperatorForm::Sizeof, " sizeof"}, {"at", OperatorForm::Alignof, " alignof"},
    {"az", OperatorForm::Alignof, " alignof"}, {"cv", OperatorForm::Conversion, " "},
    {"nw", OperatorForm::NameOnly, " new"}, {"na", OperatorForm::NameOnly, " new[]"},
    {"dl", OperatorForm::NameOnly, " delete"}, {"da", OperatorForm::NameOnly, " delete[]"},
    {"cl", OperatorForm::NameOnly, "()"}, {"ix", OperatorForm::NameOnly, "[]"},
};

} // namespace

const DemangleOperator* demangleFindOperator(const char* code)
{
    for (const DemangleOperator& op : kOperators)
        if (op.code[0] == code[0] && op.code[1] == code[1])
            return &op;
    return nullptr;
}

void OperatorNode::printName(DemanglePass& pass)
{
    pass.put("operator");
    pass.put(mOperator->symbol);
    if (mOperator->form == OperatorForm::Conversion)
        demanglePrintWhole(right, pass);
}

void OperatorNode::printExpression(DemanglePass& pass)
{
    const char* symbol = mOperator->symbol;
    switch (mOperator->form) {
    case OperatorForm::Binary:
        if (symbol[0] == '>' && symbol[1] == 0) {
            pass.put("((");
            demanglePrintWhole(left, pass);
            pass.put(") > (");
            demanglePrintWhole(right, pass);
            pass.put("))");
            return;
        }
        pass.put("(");
        demanglePrintWhole(left, pass);
        pass.put(") ");
        pass.put(symbol);
        pass.put(" (");
        demanglePrintWhole(right, pass);
        pass.put(")");
        return;
    case OperatorForm::Increment:
        if (number == 0) {
            pass.put("(");
            demanglePrintWhole(left, pass);
            pass.put(")");
            pass.put(symbol);
            return;
        }
        [[fallthrough]];
    case OperatorForm::Unary:
        pass.put(symbol);
        pass.put("(");
        demanglePrintWhole(left, pass);
        pass.put(")");
        return;
    case OperatorForm::Conditional:
        pass.put("(");
        demanglePrintWhole(third(), pass);
        pass.put(") ? (");
        demanglePrintWhole(left, pass);
        pass.put(") : (");
        demanglePrintWhole(right, pass);
        pass.put(")");
        return;
    case OperatorForm::Sizeof:
    case OperatorForm::Alignof:
        pass.put(symbol + 1);
        pass.put(" (");
        demanglePrintWhole(left, pass);
        pass.put(")");
        return;
    case OperatorForm::Conversion:
        pass.put("(");
        demanglePrintWhole(right, pass);
        pass.put(")(");
        demanglePrintWhole(left, pass);
        pass.put(")");
        return;
    case OperatorForm::NameOnly:
        printName(pass);
        return;
    }
}

void OperatorNode::printFirst(DemanglePass& pass)
{
    const bool expression =
        mOperator->form == OperatorForm::Conversion ? number == 1 : (left || right || third());
    if (expression)
        printExpression(pass);
    else
        printName(pass);
}

void CallNode::printFirst(DemanglePass& pass)
{
    demanglePrintWhole(left, pass);
    pass.put("(");
    demanglePrintWhole(right, pass);
    pass.put(")");
}

void CastNode::printFirst(DemanglePass& pass)
{
    pass.put(text);
    demanglePrintWhole(left, pass);
    pass.put(">(");
    demanglePrintWhole(right, pass);
    pass.put(")");
}

void PrefixExpressionNode::printFirst(DemanglePass& pass)
{
    pass.put(text);
    demanglePrintWhole(right, pass);
    pass.put(mClose);
}

void DeleteNode::printFirst(DemanglePass& pass)
{
    if (number == 1)
        pass.put("::");
    pass.put(text);
    demanglePrintWhole(right, pass);
}

void NewNode::printFirst(DemanglePass& pass)
{
    if (number & kNewGlobal)
        pass.put("::");
    pass.put("new");
    if (number & kNewArray)
        pass.put("[]");
    if (left) {
        pass.put("(");
        demanglePrintWhole(left, pass);
        pass.put(")");
    }
    pass.put(" ");
    demanglePrintWhole(third(), pass);
    if (number & kNewInitializer) {
        pass.put("(");
        demanglePrintWhole(right, pass);
        pass.put(")");
    }
}

void MemberAccessNode::printFirst(DemanglePass& pass)
{
    demanglePrintWhole(left, pass);
    pass.put(text);
    demanglePrintWhole(right, pass);
}

const char* demangleBuiltinName(const char* code, size_t* codeLength)
{
    static const char* const kSingle[26] = {
        "signed char", "bool", "char", "double", "long double", "float", nullptr, "unsigned char", "int",
        "unsigned int", nullptr, "long", "unsigned long", "__int128", "unsigned __int128", nullptr, nullptr,
        nullptr, "short", "unsigned short", nullptr, "void", "wchar_t", "long long", "unsigned long long", "...",
    };
    if (code[0] >= 'a' && code[0] <= 'z') {
        *codeLength = 1;
        return kSingle[code[0] - 'a'];
    }
    if (code[0] != 'D')
        return nullptr;
    *codeLength = 2;
    switch (code[1]) {
    case 'a': return "auto";
    case 'd': return "decimal64";
    case 'e': return "decimal128";
    case 'f': return "decimal32";
    case 'h': return "decimal16";
    case 'i': return "char32_t";
    case 's': return "char16_t";
    case 'n': return "std::nullptr_t";
    default: return nullptr;
    }
}

} // namespace Callstack
} // namespace Yarro
