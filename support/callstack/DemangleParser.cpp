// The recursive-descent parser of Itanium-mangled names. Every routine takes the position to start
// at and returns the position after what it consumed; returning its start means no match. Nothing
// is undone on a failed alternative: placed nodes and added candidates stay.

#include "support/callstack/DemangleNodeKinds.h"
#include "support/callstack/DemangleTree.h"

namespace Yarro {
namespace Callstack {

namespace {

using Pos = const char*;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }

class Parser {
public:
    explicit Parser(DemangleTree& tree) : t(tree) {}

    void run();

private:
    class Depth {
    public:
        explicit Depth(Parser& parser) : mParser(parser)
        {
            if (++mParser.mDepth > kDemangleMaxDepth)
                mParser.mTooDeep = true;
        }
        ~Depth() { --mParser.mDepth; }
        explicit operator bool() const { return !mParser.mTooDeep; }

    private:
        Parser& mParser;
    };

    bool at(Pos p, Pos last, const char* text) const
    {
        for (; *text; ++text, ++p)
            if (p >= last || *p != *text)
                return false;
        return true;
    }

    Pos parseEncoding(Pos first, Pos last);
    Pos parseSpecialName(Pos first, Pos last);
    Pos parseCallOffset(Pos first, Pos last);
    Pos parseNumber(Pos first, Pos last);
    Pos parseName(Pos first, Pos last);
    Pos parseUnscopedName(Pos first, Pos last);
    Pos parseUnqualifiedName(Pos first, Pos last);
    Pos parseSourceName(Pos first, Pos last);
    Pos parseCtorDtorName(Pos first, Pos last);
    Pos parseOperatorName(Pos first, Pos last);
    Pos parseNestedName(Pos first, Pos last);
    Pos parseLocalName(Pos first, Pos last);
    Pos parseDiscriminator(Pos first, Pos last);
    Pos parseType(Pos first, Pos last, bool refQualifiers = false);
    Pos parseQualifiedType(Pos first, Pos last, bool refQualifiers);
    Pos parseUnqualifiedType(Pos first, Pos last);
    Pos parseBuiltinType(Pos first, Pos last);
    Pos parseFunctionType(Pos first, Pos last);
    Pos parseBareFunctionType(Pos first, Pos last, DemangleNode* returnType);
    Pos parseArrayType(Pos first, Pos last);
    Pos parseVectorType(Pos first, Pos last);
    Pos parseTemplateParam(Pos first, Pos last);
    Pos parseDecltype(Pos first, Pos last);
    Pos parseSubstitution(Pos first, Pos last);
    Pos parseTemplateArgs(Pos first, Pos last);
    Pos parseTemplateArg(Pos first, Pos last);
    Pos parseExpression(Pos first, Pos last);
    Pos parseExpressionList(Pos first, Pos last, char end, DemangleNode** list);
    Pos parseOperatorExpression(Pos first, Pos last);
    Pos parseNewExpression(Pos first, Pos last, bool global);
    Pos parsePrimaryExpression(Pos first, Pos last);
    Pos parseUnresolvedName(Pos first, Pos last);
    Pos parseUnresolvedType(Pos first, Pos last);
    Pos parseSimpleId(Pos first, Pos last);
    Pos parseBaseUnresolvedName(Pos first, Pos last);

    // Appends `element` to the list ending at `tail`; the first element starts it at `head`.
    bool append(DemangleNode** head, DemangleNode** tail, int32_t index, DemangleNode* element);

    DemangleTree& t;
    int mDepth = 0;
    bool mTooDeep = false;
    bool mInConversion = false;
};

bool Parser::append(DemangleNode** head, DemangleNode** tail, int32_t index, DemangleNode* element)
{
    ListNode* node = t.make<ListNode>(index, element);
    if (!node)
        return false;
    if (*tail)
        (*tail)->right = node;
    else
        *head = node;
    *tail = node;
    return true;
}

void Parser::run()
{
    Pos first = t.nameBegin;
    Pos last = t.nameEnd;
    if (first == last)
        return;
    Pos end;
    if (last - first > 1 && first[0] == '_' && first[1] == 'Z') {
        end = parseEncoding(first + 2, last);
        if (end != first + 2 && end != last && *end == '.') {
            DemangleNode* encoding = t.root;
            if (!t.make<CloneSuffixNode>(encoding, end, int32_t(last - end)))
                return;
            end = last;
        }
        if (end == first + 2)
            end = first;
    } else {
        end = parseType(first, last);
    }
    if (mTooDeep) {
        t.status = kDemangleInvalidName;
        return;
    }
    if (end != last || end == first || !t.root)
        return;
    if (t.forwardReferencesPending) {
        DemanglePass walk(nullptr, 0);
        const bool resolved =
            t.root->resolveForward(t.templateParamBegin, size_t(t.templateParamEnd - t.templateParamBegin), walk);
        t.resetMarks();
        if (!resolved) {
            t.status = kDemangleInvalidName;
            return;
        }
    }
    t.status = kDemangleOk;
}

// --- encodings ---------------------------------------------------------------------------------

Pos Parser::parseEncoding(Pos first, Pos last)
{
    Depth depth(*this);
    if (!depth || first == last)
        return first;
    Pos p = parseName(first, last);
    if (p == first)
        return parseSpecialName(first, last);
    DemangleNode* name = t.root;
    if (p == last || *p == 'E' || *p == '.')
        return p;

    const bool savedTag = t.tagTemplateArgs;
    t.tagTemplateArgs = false;
    DemangleNode* returnType = nullptr;
    if (name->endsWithTemplateArgs(true, 0) && !name->isCtorDtorOrConversion(0)) {
        Pos q = parseType(p, last);
        if (q == p) {
            t.tagTemplateArgs = savedTag;
            return first;
        }
        returnType = t.root;
        p = q;
    }
    Pos q = parseBareFunctionType(p, last, returnType);
    t.tagTemplateArgs = savedTag;
    if (q == p)
        return first;
    DemangleNode* type = t.root;
    DemangleNode* qualifiers = name->extractCvQualifiers(&name);
    DemangleNode* encoding = t.make<FunctionEncodingNode>(name, type);
    if (!encoding)
        return first;
    if (qualifiers) {
        qualifiers->number <<= kMemberQualifierShift;
        qualifiers->left = encoding;
        t.root = qualifiers;
    }
    return q;
}

// One or more parameter types until one no longer parses; the list then prints empty.
Pos Parser::parseBareFunctionType(Pos first, Pos last, DemangleNode* returnType)
{
    DemangleNode* head = nullptr;
    DemangleNode* tail = nullptr;
    Pos p = first;
    for (int32_t index = 0;; ++index) {
        Pos q = parseType(p, last);
        if (q == p)
            break;
        if (!append(&head, &tail, index, t.root))
            return first;
        p = q;
    }
    if (!head)
        return first;
    head->left = nullptr;
    if (!t.make<FunctionTypeNode>(returnType, head))
        return first;
    return p;
}

Pos Parser::parseNumber(Pos first, Pos last)
{
    Pos p = first;
    if (p != last && *p == 'n')
        ++p;
    if (p == last || !isDigit(*p))
        return first;
    if (*p == '0')
        return p + 1;
    while (p != last && isDigit(*p))
        ++p;
    return p;
}

Pos Parser::parseCallOffset(Pos first, Pos last)
{
    if (first == last)
        return first;
    if (*first == 'h') {
        Pos p = parseNumber(first + 1, last);
        return p != first + 1 && p != last && *p == '_' ? p + 1 : first;
    }
    if (*first == 'v') {
        Pos p = parseNumber(first + 1, last);
        if (p == first + 1 || p == last || *p != '_')
            return first;
        Pos q = parseNumber(p + 1, last);
        return q != p + 1 && q != last && *q == '_' ? q + 1 : first;
    }
    return first;
}

Pos Parser::parseSpecialName(Pos first, Pos last)
{
    if (last - first < 2)
        return first;
    struct Prefixed {
        const char* code;
        SpecialName which;
    };
    static const Prefixed kTypeTargets[] = {{"TV", SpecialName::VTable}, {"TT", SpecialName::Vtt},
                                            {"TI", SpecialName::TypeInfo}, {"TS", SpecialName::TypeInfoName}};
    for (const Prefixed& prefixed : kTypeTargets) {
        if (!at(first, last, prefixed.code))
            continue;
        Pos p = parseType(first + 2, last);
        if (p == first + 2 || !t.make<SpecialNameNode>(prefixed.which, t.root))
            return first;
        return p;
    }
    if (at(first, last, "TC")) {
        Pos p = parseType(first + 2, last);
        if (p == first + 2)
            return first;
        DemangleNode* complete = t.root;
        Pos q = parseNumber(p, last);
        if (q == p || q == last || *q != '_')
            return first;
        Pos r = parseType(q + 1, last);
        if (r == q + 1 || !t.make<ConstructionVtableNode>(t.root, complete))
            return first;
        return r;
    }
    if (at(first, last, "Tc")) {
        Pos p = parseCallOffset(first + 2, last);
        Pos q = p == first + 2 ? p : parseCallOffset(p, last);
        if (q == p)
            return first;
        Pos r = parseEncoding(q, last);
        if (r == q || !t.make<SpecialNameNode>(SpecialName::CovariantThunk, t.root))
            return first;
        return r;
    }
    if (first[0] == 'T' && (first[1] == 'h' || first[1] == 'v')) {
        Pos p = parseCallOffset(first + 1, last);
        if (p == first + 1)
            return first;
        Pos q = parseEncoding(p, last);
        const SpecialName which = first[1] == 'v' ? SpecialName::VirtualThunk : SpecialName::NonVirtualThunk;
        if (q == p || !t.make<SpecialNameNode>(which, t.root))
            return first;
        return q;
    }
    if (at(first, last, "GV") || at(first, last, "GR")) {
        Pos p = parseName(first + 2, last);
        const SpecialName which = first[1] == 'V' ? SpecialName::GuardVariable : SpecialName::ReferenceTemporary;
        if (p == first + 2 || !t.make<SpecialNameNode>(which, t.root))
            return first;
        return p;
    }
    return first;
}

// --- names -------------------------------------------------------------------------------------

Pos Parser::parseName(Pos first, Pos last)
{
    Depth depth(*this);
    if (!depth || first == last)
        return first;
    Pos p = first;
    if (*p == 'L')
        ++p;
    if (p == last)
        return first;
    if (*p == 'N') {
        Pos q = parseNestedName(p, last);
        return q == p ? first : q;
    }
    if (*p == 'Z') {
        Pos q = parseLocalName(p, last);
        return q == p ? first : q;
    }
    if (*p == 'S' && last - p > 1 && p[1] != 't'
        && (p[1] == '_' || isDigit(p[1]) || isUpper(p[1]) || p[1] == 'a' || p[1] == 'b')) {
        Pos q = parseSubstitution(p, last);
        if (q == p || q == last || *q != 'I')
            return first;
        DemangleNode* templateName = t.root;
        Pos r = parseTemplateArgs(q, last);
        if (r == q || !t.make<TemplateArgsNode>(templateName, t.root))
            return first;
        return r;
    }
    Pos q = parseUnscopedName(p, last);
    if (q == p)
        return first;
    if (q != last && *q == 'I') {
        DemangleNode* templateName = t.root;
        if (!t.addSubstitution(templateName))
            return first;
        Pos r = parseTemplateArgs(q, last);
        if (r == q || !t.make<TemplateArgsNode>(templateName, t.root))
            return first;
        return r;
    }
    return q;
}

Pos Parser::parseUnscopedName(Pos first, Pos last)
{
    if (at(first, last, "St")) {
        Pos p = first + 2;
        if (p != last && *p == 'L')
            ++p;
        DemangleNode* stdNode = t.make<StdNode>();
        if (!stdNode)
            return first;
        Pos q = parseUnqualifiedName(p, last);
        if (q == p || !t.make<NestedNameNode>(stdNode, t.root))
            return first;
        return q;
    }
    return parseUnqualifiedName(first, last);
}

Pos Parser::parseUnqualifiedName(Pos first, Pos last)
{
    if (first == last)
        return first;
    if (isDigit(*first))
        return parseSourceName(first, last);
    if (*first == 'C' || *first == 'D')
        return parseCtorDtorName(first, last);
    if (*first == 'U') {
        if (last - first > 1 && (first[1] == 't' || first[1] == 'l'))
            t.status = kDemangleUnsupported;
        return first;
    }
    return parseOperatorName(first, last);
}

Pos Parser::parseSourceName(Pos first, Pos last)
{
    if (first == last || *first < '1' || *first > '9')
        return first;
    Pos p = first;
    size_t length = 0;
    while (p != last && isDigit(*p)) {
        length = length * 10 + size_t(*p - '0');
        ++p;
        if (length > size_t(last - p))
            return first;
    }
    if (p == last || length == 0 || length > size_t(last - p))
        return first;
    if (!t.make<SourceNameNode>(p, int32_t(length)))
        return first;
    return p + length;
}

Pos Parser::parseCtorDtorName(Pos first, Pos last)
{
    if (last - first < 2 || !t.root)
        return first;
    const char kind = first[0];
    const char variant = first[1];
    const bool ctor = kind == 'C' && variant >= '1' && variant <= '3';
    const bool dtor = kind == 'D' && variant >= '0' && variant <= '2';
    if (!ctor && !dtor)
        return first;
    DemangleNode* base = t.root->baseNameNode(0);
    DemangleNode* node = ctor ? static_cast<DemangleNode*>(t.make<CtorNameNode>(base))
                              : static_cast<DemangleNode*>(t.make<DtorNameNode>(base));
    return node ? first + 2 : first;
}

Pos Parser::parseOperatorName(Pos first, Pos last)
{
    if (last - first < 2)
        return first;
    const DemangleOperator* op = demangleFindOperator(first);
    if (!op)
        return first;
    if (op->form == OperatorForm::Conversion) {
        const bool saved = mInConversion;
        mInConversion = true;
        Pos p = parseType(first + 2, last);
        mInConversion = saved;
        if (p == first + 2 || !t.make<OperatorNode>(op, nullptr, t.root))
            return first;
        return p;
    }
    if (!t.make<OperatorNode>(op, nullptr, nullptr))
        return first;
    return first + 2;
}

Pos Parser::parseNestedName(Pos first, Pos last)
{
    Depth depth(*this);
    if (!depth || first == last || *first != 'N')
        return first;
    Pos p = first + 1;
    int32_t qualifiers = 0;
    for (; p != last; ++p) {
        if (*p == 'K')
            qualifiers |= kQualConst;
        else if (*p == 'V')
            qualifiers |= kQualVolatile;
        else if (*p == 'r')
            qualifiers |= kQualRestrict;
        else if (*p == 'R')
            qualifiers |= kQualLRef;
        else if (*p == 'O')
            qualifiers |= kQualRRef;
        else
            break;
    }
    DemangleNode* prefix = nullptr;
    if (at(p, last, "St")) {
        prefix = t.make<StdNode>();
        if (!prefix)
            return first;
        p += 2;
    }
    bool any = false;
    while (p != last && *p != 'E') {
        if (*p == 'L') {
            ++p;
            continue;
        }
        Pos q = p;
        bool bareSubstitution = false;
        bool takesArgs = true;
        if (isDigit(*p)) {
            q = parseSourceName(p, last);
            if (q != p && q != last && *q == 'M')
                ++q;
        } else if (at(p, last, "Dt") || at(p, last, "DT")) {
            q = parseDecltype(p, last);
            takesArgs = false;
        } else if (*p == 'C' || (*p == 'D' && last - p > 1 && p[1] >= '0' && p[1] <= '2')) {
            q = parseCtorDtorName(p, last);
        } else if (*p == 'S') {
            q = parseSubstitution(p, last);
            bareSubstitution = !prefix;
        } else if (*p == 'T') {
            q = parseTemplateParam(p, last);
        } else if (*p != 'U') {
            q = parseOperatorName(p, last);
        }
        if (q == p)
            return first;
        DemangleNode* component = t.root;
        DemangleNode* node = prefix ? t.make<NestedNameNode>(prefix, component) : component;
        if (!node)
            return first;
        p = q;
        if (takesArgs && p != last && *p == 'I') {
            if (!bareSubstitution && !t.addSubstitution(node))
                return first;
            Pos r = parseTemplateArgs(p, last);
            if (r == p)
                return first;
            node = t.make<TemplateArgsNode>(node, t.root);
            if (!node)
                return first;
            bareSubstitution = false;
            p = r;
        }
        if (p != last && *p != 'E' && !bareSubstitution && !t.addSubstitution(node))
            return first;
        prefix = node;
        any = true;
    }
    if (p == last || !any)
        return first;
    if (qualifiers && !t.make<CvQualifiersNode>(prefix, qualifiers))
        return first;
    if (!qualifiers)
        t.root = prefix;
    return p + 1;
}

Pos Parser::parseDiscriminator(Pos first, Pos last)
{
    if (first == last)
        return first;
    if (*first == '_') {
        if (last - first > 1 && isDigit(first[1]))
            return first + 2;
        if (last - first > 2 && first[1] == '_' && isDigit(first[2])) {
            Pos p = first + 2;
            while (p != last && isDigit(*p))
                ++p;
            return p != last && *p == '_' ? p + 1 : first;
        }
        return first;
    }
    Pos p = first;
    while (p != last && isDigit(*p))
        ++p;
    return p;
}

Pos Parser::parseLocalName(Pos first, Pos last)
{
    Depth depth(*this);
    if (!depth || first == last || *first != 'Z')
        return first;
    Pos p = parseEncoding(first + 1, last);
    if (p == first + 1 || p == last || *p != 'E')
        return first;
    DemangleNode* encoding = t.root;
    ++p;
    if (p == last)
        return first;
    DemangleNode* entity;
    if (*p == 's') {
        entity = t.make<StringLiteralNode>();
        if (!entity)
            return first;
        ++p;
    } else if (*p == 'd') {
        t.status = kDemangleUnsupported;
        return first;
    } else {
        Pos q = parseName(p, last);
        if (q == p)
            return first;
        entity = t.root;
        p = q;
    }
    p = parseDiscriminator(p, last);
    if (!t.make<NestedNameNode>(encoding, entity))
        return first;
    return p;
}

// --- types -------------------------------------------------------------------------------------

Pos Parser::parseType(Pos first, Pos last, bool refQualifiers)
{
    Depth depth(*this);
    if (!depth || first == last)
        return first;
    const char c = *first;
    if (c == 'K' || c == 'V' || c == 'r' || (refQualifiers && (c == 'R' || c == 'O')))
        return parseQualifiedType(first, last, refQualifiers);
    return parseUnqualifiedType(first, last);
}

Pos Parser::parseQualifiedType(Pos first, Pos last, bool refQualifiers)
{
    Pos p = first;
    int32_t flags = 0;
    for (; p != last; ++p) {
        if (*p == 'K')
            flags |= kQualConst;
        else if (*p == 'V')
            flags |= kQualVolatile;
        else if (*p == 'r')
            flags |= kQualRestrict;
        else if (refQualifiers && *p == 'R')
            flags |= kQualLRef;
        else if (refQualifiers && *p == 'O')
            flags |= kQualRRef;
        else
            break;
    }
    Pos q = parseUnqualifiedType(p, last);
    if (q == p)
        return first;
    DemangleNode* inner = t.root;
    if (inner->isFunction(0))
        flags <<= kMemberQualifierShift;
    DemangleNode* node = t.make<CvQualifiersNode>(inner, flags);
    if (!node || !t.addSubstitution(node))
        return first;
    return q;
}

Pos Parser::parseBuiltinType(Pos first, Pos last)
{
    if (first == last)
        return first;
    if (*first == 'D' && last - first < 2)
        return first;
    size_t codeLength = 0;
    const char* name = demangleBuiltinName(first, &codeLength);
    if (!name || !t.make<BuiltinTypeNode>(name))
        return first;
    return first + codeLength;
}

Pos Parser::parseUnqualifiedType(Pos first, Pos last)
{
    Depth depth(*this);
    if (!depth || first == last)
        return first;
    Pos p = parseBuiltinType(first, last);
    if (p != first)
        return p;
    const char c = *first;
    const char next = last - first > 1 ? first[1] : 0;
    DemangleNode* node = nullptr;
    switch (c) {
    case 'P':
    case 'R':
    case 'O':
    case 'C':
    case 'G': {
        p = parseType(first + 1, last);
        if (p == first + 1)
            return first;
        DemangleNode* inner = t.root;
        if (c == 'P')
            node = t.make<PointerNode>(inner);
        else if (c == 'R')
            node = t.make<LValueReferenceNode>(inner);
        else if (c == 'O')
            node = t.make<RValueReferenceNode>(inner);
        else if (c == 'C')
            node = t.make<ComplexNode>(inner);
        else
            node = t.make<ImaginaryNode>(inner);
        break;
    }
    case 'F':
        p = parseFunctionType(first, last);
        node = p == first ? nullptr : t.root;
        break;
    case 'A':
        p = parseArrayType(first, last);
        node = p == first ? nullptr : t.root;
        break;
    case 'M': {
        p = parseType(first + 1, last);
        if (p == first + 1)
            return first;
        DemangleNode* classType = t.root;
        Pos q = parseType(p, last, true);
        if (q == p)
            return first;
        node = t.make<MemberPointerNode>(classType, t.root);
        p = q;
        break;
    }
    case 'T': {
        p = parseTemplateParam(first, last);
        if (p == first)
            return first;
        node = t.root;
        if (p != last && *p == 'I' && !mInConversion) {
            if (!t.addSubstitution(node))
                return first;
            Pos q = parseTemplateArgs(p, last);
            if (q == p)
                return first;
            node = t.make<TemplateArgsNode>(node, t.root);
            p = q;
        }
        break;
    }
    case 'D':
        if (next == 't' || next == 'T') {
            p = parseDecltype(first, last);
        } else if (next == 'p') {
            p = parseType(first + 2, last);
            if (p == first + 2)
                return first;
            if (!t.make<PackExpansionNode>(t.root))
                return first;
        } else if (next == 'v') {
            p = parseVectorType(first, last);
        } else {
            return first;
        }
        if (p == first)
            return first;
        node = t.root;
        break;
    case 'U': {
        p = parseSourceName(first + 1, last);
        if (p == first + 1)
            return first;
        DemangleNode* qualifier = t.root;
        Pos q = parseType(p, last);
        if (q == p)
            return first;
        DemangleNode* type = t.root;
        node = t.make<VendorQualifierNode>(type, qualifier, type->isFunction(0));
        p = q;
        break;
    }
    case 'S':
        if (next == 't') {
            p = parseName(first, last);
            if (p == first)
                return first;
            node = t.root;
            break;
        }
        p = parseSubstitution(first, last);
        if (p == first)
            return first;
        if (p == last || *p != 'I')
            return p; // a bare substitution is no new candidate
        {
            DemangleNode* templateName = t.root;
            Pos q = parseTemplateArgs(p, last);
            if (q == p)
                return first;
            node = t.make<TemplateArgsNode>(templateName, t.root);
            p = q;
        }
        break;
    default:
        p = parseName(first, last);
        if (p == first)
            return first;
        node = t.root;
        break;
    }
    if (!node || p == first || !t.addSubstitution(node))
        return first;
    t.root = node;
    return p;
}

Pos Parser::parseFunctionType(Pos first, Pos last)
{
    Pos p = first + 1;
    if (p != last && *p == 'Y')
        ++p;
    const bool savedTag = t.tagTemplateArgs;
    t.tagTemplateArgs = false;
    Pos q = parseType(p, last);
    DemangleNode* returnType = t.root;
    Pos r = q == p ? q : parseBareFunctionType(q, last, returnType);
    t.tagTemplateArgs = savedTag;
    if (q == p || r == q || r == last || *r != 'E')
        return first;
    if (!t.make<FunctionEncodingNode>(nullptr, t.root))
        return first;
    return r + 1;
}

Pos Parser::parseArrayType(Pos first, Pos last)
{
    Pos p = first + 1;
    if (p == last)
        return first;
    DemangleNode* dimension = nullptr;
    uint32_t count = 0;
    if (*p == '_') {
        ++p;
    } else if (*p >= '1' && *p <= '9') {
        while (p != last && isDigit(*p)) {
            const uint32_t digit = uint32_t(*p - '0');
            if (count > (UINT32_MAX - digit) / 10)
                return first;
            count = count * 10 + digit;
            ++p;
        }
        if (p == last || *p != '_')
            return first;
        ++p;
    } else {
        Pos q = parseExpression(p, last);
        if (q == p || q == last || *q != '_')
            return first;
        dimension = t.root;
        p = q + 1;
    }
    Pos q = parseType(p, last);
    if (q == p || !t.make<ArrayNode>(t.root, dimension, int32_t(count)))
        return first;
    return q;
}

Pos Parser::parseVectorType(Pos first, Pos last)
{
    Pos p = first + 2;
    if (p == last)
        return first;
    if (*p == '_') {
        Pos q = parseType(p + 1, last);
        if (q == p + 1 || !t.make<VectorTypeNode>(t.root, nullptr, nullptr, 0))
            return first;
        return q;
    }
    if (*p >= '1' && *p <= '9') {
        Pos digits = p;
        while (p != last && isDigit(*p))
            ++p;
        if (p == last || *p != '_' || p - digits > 9)
            return first;
        const int32_t count = int32_t(p - digits);
        ++p;
        if (p != last && *p == 'p') {
            if (!t.make<VectorTypeNode>(nullptr, nullptr, digits, count))
                return first;
            return p + 1;
        }
        Pos q = parseType(p, last);
        if (q == p || !t.make<VectorTypeNode>(t.root, nullptr, digits, count))
            return first;
        return q;
    }
    Pos q = parseExpression(p, last);
    if (q == p || q == last || *q != '_')
        return first;
    DemangleNode* dimension = t.root;
    Pos r = parseType(q + 1, last);
    if (r == q + 1 || !t.make<VectorTypeNode>(t.root, dimension, nullptr, 0))
        return first;
    return r;
}

Pos Parser::parseTemplateParam(Pos first, Pos last)
{
    if (last - first < 2 || *first != 'T')
        return first;
    Pos p = first + 1;
    size_t index = 0;
    if (*p != '_') {
        if (!isDigit(*p))
            return first;
        size_t n = 0;
        while (p != last && isDigit(*p)) {
            n = n * 10 + size_t(*p - '0');
            if (n > size_t(INT32_MAX) - 1)
                return first;
            ++p;
        }
        if (p == last || *p != '_')
            return first;
        index = n + 1;
    }
    ++p;
    const size_t count = size_t(t.templateParamEnd - t.templateParamBegin);
    if (index < count) {
        if (!t.make<ReferenceNode>(t.templateParamBegin[index]))
            return first;
    } else {
        if (!t.make<ReferenceNode>(int32_t(index)))
            return first;
        t.forwardReferencesPending = true;
    }
    return p;
}

Pos Parser::parseDecltype(Pos first, Pos last)
{
    Pos p = parseExpression(first + 2, last);
    if (p == first + 2 || p == last || *p != 'E' || !t.make<DecltypeNode>(t.root))
        return first;
    return p + 1;
}

Pos Parser::parseSubstitution(Pos first, Pos last)
{
    if (last - first < 2 || *first != 'S')
        return first;
    const char c = first[1];
    DemangleNode* node = nullptr;
    switch (c) {
    case 'a': node = t.make<StdAbbreviationNode>("std::allocator"); break;
    case 'b': node = t.make<StdAbbreviationNode>("std::basic_string"); break;
    case 's': node = t.make<StdStringNode>(); break;
    case 'i': node = t.make<StdAbbreviationNode>("std::istream"); break;
    case 'o': node = t.make<StdAbbreviationNode>("std::ostream"); break;
    case 'd': node = t.make<StdAbbreviationNode>("std::iostream"); break;
    default: break;
    }
    if (node)
        return first + 2;
    if (c != '_' && !isDigit(c) && !isUpper(c))
        return first;
    size_t index = 0;
    Pos p = first + 1;
    if (c != '_') {
        size_t id = 0;
        while (p != last && (isDigit(*p) || isUpper(*p))) {
            id = id * 36 + size_t(isDigit(*p) ? *p - '0' : *p - 'A' + 10);
            if (id > size_t(t.substitutionEnd - t.substitutionBegin))
                return first;
            ++p;
        }
        if (p == last || *p != '_')
            return first;
        index = id + 1;
    }
    if (index >= size_t(t.substitutionEnd - t.substitutionBegin))
        return first;
    if (!t.make<ReferenceNode>(t.substitutionBegin[index]))
        return first;
    return p + 1;
}

// --- template arguments ------------------------------------------------------------------------

Pos Parser::parseTemplateArgs(Pos first, Pos last)
{
    Depth depth(*this);
    if (!depth || first == last || *first != 'I')
        return first;
    const bool tagging = t.tagTemplateArgs;
    if (tagging)
        t.templateParamEnd = t.templateParamBegin;
    const bool savedConversion = mInConversion;
    mInConversion = false;
    DemangleNode* head = nullptr;
    DemangleNode* tail = nullptr;
    Pos p = first + 1;
    for (int32_t index = 0; p != last && *p != 'E'; ++index) {
        DemangleNode** savedBegin = t.templateParamBegin;
        DemangleNode** savedEnd = t.templateParamEnd;
        if (tagging)
            t.templateParamBegin = t.templateParamEnd;
        Pos q = parseTemplateArg(p, last);
        if (tagging) {
            t.templateParamBegin = savedBegin;
            t.templateParamEnd = savedEnd;
        }
        if (q == p) {
            mInConversion = savedConversion;
            return first;
        }
        DemangleNode* arg = t.root;
        if ((tagging && !t.addTemplateParam(arg)) || !append(&head, &tail, index, arg)) {
            mInConversion = savedConversion;
            return first;
        }
        p = q;
    }
    mInConversion = savedConversion;
    if (p == last)
        return first;
    t.root = head;
    return p + 1;
}

Pos Parser::parseTemplateArg(Pos first, Pos last)
{
    Depth depth(*this);
    if (!depth || first == last)
        return first;
    if (*first == 'J') {
        DemangleNode* head = nullptr;
        DemangleNode* tail = nullptr;
        Pos p = first + 1;
        for (int32_t index = 0; p != last && *p != 'E'; ++index) {
            Pos q = parseTemplateArg(p, last);
            if (q == p || !append(&head, &tail, index, t.root))
                return first;
            p = q;
        }
        if (p == last)
            return first;
        if (!head && !append(&head, &tail, 0, nullptr))
            return first;
        t.root = head;
        return p + 1;
    }
    if (*first == 'L') {
        if (at(first, last, "LZ")) {
            Pos p = parseEncoding(first + 2, last);
            if (p == first + 2 || p == last || *p != 'E')
                return first;
            return p + 1;
        }
        return parsePrimaryExpression(first, last);
    }
    if (*first == 'X') {
        Pos p = parseExpression(first + 1, last);
        if (p == first + 1 || p == last || *p != 'E')
            return first;
        return p + 1;
    }
    return parseType(first, last);
}

// --- expressions -------------------------------------------------------------------------------

Pos Parser::parseExpressionList(Pos first, Pos last, char end, DemangleNode** list)
{
    DemangleNode* head = nullptr;
    DemangleNode* tail = nullptr;
    Pos p = first;
    for (int32_t index = 0; p != last && *p != end; ++index) {
        Pos q = parseExpression(p, last);
        if (q == p || !append(&head, &tail, index, t.root))
            return nullptr;
        p = q;
    }
    if (p == last)
        return nullptr;
    *list = head;
    return p + 1;
}

Pos Parser::parseExpression(Pos first, Pos last)
{
    Depth depth(*this);
    if (!depth || last - first < 2)
        return first;
    Pos p = first;
    const bool global = at(p, last, "gs");
    if (global)
        p += 2;
    if (last - p < 2)
        return first;
    const char a = p[0];
    const char b = p[1];
    if (global) {
        if (a == 'n' && (b == 'w' || b == 'a')) {
            Pos q = parseNewExpression(p, last, true);
            return q == p ? first : q;
        }
        if (a == 'd' && (b == 'l' || b == 'a')) {
            Pos q = parseExpression(p + 2, last);
            if (q == p + 2)
                return first;
            DemangleNode* operand = t.root;
            DemangleNode* node = b == 'l' ? static_cast<DemangleNode*>(t.make<DeleteNode>(true, operand))
                                          : static_cast<DemangleNode*>(t.make<ArrayDeleteNode>(true, operand));
            return node ? q : first;
        }
        Pos q = parseUnresolvedName(first, last);
        return q;
    }
    if (a == 'L')
        return parsePrimaryExpression(first, last);
    if (a == 'T')
        return parseTemplateParam(first, last);
    if (a == 'f' && (b == 'p' || b == 'L')) {
        t.status = kDemangleUnsupported;
        return first;
    }
    Pos q = parseOperatorExpression(first, last);
    if (q != first)
        return q;
    return parseUnresolvedName(first, last);
}

Pos Parser::parseNewExpression(Pos first, Pos last, bool global)
{
    if (last - first < 2)
        return first;
    const bool array = first[1] == 'a';
    DemangleNode* placement = nullptr;
    Pos p = parseExpressionList(first + 2, last, '_', &placement);
    if (!p)
        return first;
    Pos q = parseType(p, last);
    if (q == p || q == last)
        return first;
    DemangleNode* type = t.root;
    int32_t flags = (global ? kNewGlobal : 0) | (array ? kNewArray : 0);
    DemangleNode* initializer = nullptr;
    if (*q == 'E') {
        ++q;
    } else if (at(q, last, "pi")) {
        q = parseExpressionList(q + 2, last, 'E', &initializer);
        if (!q)
            return first;
        flags |= kNewInitializer;
    } else {
        return first;
    }
    if (!t.make<NewNode>(flags, placement, type, initializer))
        return first;
    return q;
}

Pos Parser::parseOperatorExpression(Pos first, Pos last)
{
    const char a = first[0];
    const char b = first[1];
    Pos p = first + 2;
    auto unaryType = [&](auto make) -> Pos {
        Pos q = parseType(p, last);
        return q == p || !make(t.root) ? first : q;
    };
    auto unaryExpression = [&](auto make) -> Pos {
        Pos q = parseExpression(p, last);
        return q == p || !make(t.root) ? first : q;
    };
    const DemangleOperator* op = demangleFindOperator(first);
    if (a == 's' && b == 'Z') {
        if (at(p, last, "fp") || at(p, last, "fL")) {
            t.status = kDemangleUnsupported;
            return first;
        }
        Pos q = parseTemplateParam(p, last);
        return q == p || !t.make<SizeofPackNode>(t.root) ? first : q;
    }
    if ((a == 'a' || a == 's') && b == 't')
        return unaryType([&](DemangleNode* n) { return t.make<OperatorNode>(op, n, nullptr); });
    if ((a == 'a' || a == 's') && b == 'z')
        return unaryExpression([&](DemangleNode* n) { return t.make<OperatorNode>(op, n, nullptr); });
    if ((a == 'c' || a == 'd' || a == 'r' || a == 's') && b == 'c') {
        static const char* const kCasts[] = {"const_cast<", "dynamic_cast<", "reinterpret_cast<", "static_cast<"};
        const char* keyword = kCasts[a == 'c' ? 0 : a == 'd' ? 1 : a == 'r' ? 2 : 3];
        Pos q = parseType(p, last);
        if (q == p)
            return first;
        DemangleNode* type = t.root;
        Pos r = parseExpression(q, last);
        return r == q || !t.make<CastNode>(keyword, type, t.root) ? first : r;
    }
    if (a == 'c' && b == 'l') {
        Pos q = parseExpression(p, last);
        if (q == p)
            return first;
        DemangleNode* callee = t.root;
        DemangleNode* args = nullptr;
        Pos r = parseExpressionList(q, last, 'E', &args);
        return !r || !t.make<CallNode>(callee, args) ? first : r;
    }
    if (a == 'c' && b == 'v') {
        Pos q = parseType(p, last);
        if (q == p || q == last)
            return first;
        DemangleNode* type = t.root;
        DemangleNode* operand = nullptr;
        Pos r;
        if (*q == '_') {
            r = parseExpressionList(q + 1, last, 'E', &operand);
            if (!r)
                return first;
        } else {
            r = parseExpression(q, last);
            if (r == q)
                return first;
            operand = t.root;
        }
        OperatorNode* node = t.make<OperatorNode>(op, operand, type);
        if (!node)
            return first;
        node->number = 1;
        return r;
    }
    if (a == 'd' && (b == 'a' || b == 'l')) {
        return unaryExpression([&](DemangleNode* n) {
            return b == 'l' ? static_cast<DemangleNode*>(t.make<DeleteNode>(false, n))
                            : static_cast<DemangleNode*>(t.make<ArrayDeleteNode>(false, n));
        });
    }
    if ((a == 'd' || a == 'p') && b == 't') {
        Pos q = parseExpression(p, last);
        if (q == p)
            return first;
        DemangleNode* object = t.root;
        Pos r = parseUnresolvedName(q, last);
        if (r == q)
            return first;
        DemangleNode* member = t.root;
        DemangleNode* node = a == 'd' ? static_cast<DemangleNode*>(t.make<MemberAccessNode>(object, member))
                                      : static_cast<DemangleNode*>(t.make<ArrowAccessNode>(object, member));
        return node ? r : first;
    }
    if (a == 'd' && b == 's') {
        Pos q = parseExpression(p, last);
        if (q == p)
            return first;
        DemangleNode* object = t.root;
        Pos r = parseExpression(q, last);
        return r == q || !t.make<MemberPointerAccessNode>(object, t.root) ? first : r;
    }
    if ((a == 'm' && b == 'm') || (a == 'p' && b == 'p')) {
        const bool prefix = p != last && *p == '_';
        if (prefix)
            ++p;
        Pos q = parseExpression(p, last);
        if (q == p)
            return first;
        OperatorNode* node = t.make<OperatorNode>(op, t.root, nullptr);
        if (!node)
            return first;
        node->number = prefix ? 1 : 0;
        return q;
    }
    if (a == 'n' && (b == 'w' || b == 'a'))
        return parseNewExpression(first, last, false);
    if (a == 's' && b == 'p')
        return unaryExpression([&](DemangleNode* n) { return t.make<PackExpansionNode>(n); });
    if (a == 't' && b == 'e')
        return unaryExpression([&](DemangleNode* n) { return t.make<TypeidNode>(n); });
    if (a == 't' && b == 'i')
        return unaryType([&](DemangleNode* n) { return t.make<TypeidNode>(n); });
    if (a == 't' && b == 'w')
        return unaryExpression([&](DemangleNode* n) { return t.make<ThrowNode>(n); });
    if (a == 't' && b == 'r')
        return t.make<RethrowNode>() ? p : first;
    if (!op)
        return first;
    switch (op->form) {
    case OperatorForm::Unary:
        return unaryExpression([&](DemangleNode* n) { return t.make<OperatorNode>(op, n, nullptr); });
    case OperatorForm::Binary: {
        Pos q = parseExpression(p, last);
        if (q == p)
            return first;
        DemangleNode* lhs = t.root;
        Pos r = parseExpression(q, last);
        return r == q || !t.make<OperatorNode>(op, lhs, t.root) ? first : r;
    }
    case OperatorForm::Conditional: {
        Pos q = parseExpression(p, last);
        if (q == p)
            return first;
        DemangleNode* condition = t.root;
        Pos r = parseExpression(q, last);
        if (r == q)
            return first;
        DemangleNode* second = t.root;
        Pos s = parseExpression(r, last);
        if (s == r)
            return first;
        OperatorNode* node = t.make<OperatorNode>(op, second, t.root);
        if (!node)
            return first;
        demangleSetConditionalFirst(node, condition);
        return s;
    }
    default:
        return first;
    }
}

Pos Parser::parsePrimaryExpression(Pos first, Pos last)
{
    if (last - first < 4 || *first != 'L')
        return first;
    const char c = first[1];
    if (c == 'b' && (first[2] == '0' || first[2] == '1') && first[3] == 'E')
        return t.make<BoolLiteralNode>(first[2] == '1') ? first + 4 : first;
    if (std::strchr("achijlmnostwxy", c)) {
        Pos digits = first + 2;
        Pos p = parseNumber(digits, last);
        if (p != digits && p != last && *p == 'E')
            return t.make<IntegerLiteralNode>(c, digits, int32_t(p - digits)) ? p + 1 : first;
    }
    if ((c == 'd' && last - first - 2 >= 17) || (c == 'f' && last - first - 2 >= 9)) {
        const int maxDigits = c == 'd' ? 16 : 8;
        uint64_t bits = 0;
        Pos p = first + 2;
        int count = 0;
        for (; p != last && count < maxDigits && std::strchr("0123456789abcdef", *p) && *p; ++p, ++count)
            bits = bits * 16 + uint64_t(isDigit(*p) ? *p - '0' : *p - 'a' + 10);
        if (count > 0 && p != last && *p == 'E') {
            double value;
            if (c == 'd') {
                std::memcpy(&value, &bits, sizeof value);
            } else {
                const uint32_t narrow = uint32_t(bits);
                float f;
                std::memcpy(&f, &narrow, sizeof f);
                value = f;
            }
            return t.make<FloatLiteralNode>(value, c == 'f') ? p + 1 : first;
        }
    }
    if (c == 'e')
        return first; // long double literals are not read
    if (c == '_' && first[2] == 'Z') {
        Pos p = parseEncoding(first + 3, last);
        if (p == first + 3 || p == last || *p != 'E')
            return first;
        return p + 1;
    }
    Pos p = parseType(first + 1, last);
    if (p != first + 1 && p != last) {
        if (*p == 'E')
            return p + 1;
        DemangleNode* type = t.root;
        Pos digits = p;
        while (p != last && isDigit(*p))
            ++p;
        if (p != digits && p != last && *p == 'E')
            return t.make<TypedLiteralNode>(type, digits, int32_t(p - digits)) ? p + 1 : first;
    }
    if (!std::strchr("_abcdefhijlmnostwxy", c))
        t.status = kDemangleUnsupported;
    return first;
}

// --- unresolved names --------------------------------------------------------------------------

Pos Parser::parseUnresolvedType(Pos first, Pos last)
{
    if (first == last)
        return first;
    Pos p = first;
    if (*first == 'T')
        p = parseTemplateParam(first, last);
    else if (at(first, last, "Dt") || at(first, last, "DT"))
        p = parseDecltype(first, last);
    else if (*first == 'S')
        return parseSubstitution(first, last);
    if (p != first && !t.addSubstitution(t.root))
        return first;
    return p;
}

Pos Parser::parseSimpleId(Pos first, Pos last)
{
    Pos p = parseSourceName(first, last);
    if (p == first || p == last || *p != 'I')
        return p;
    DemangleNode* name = t.root;
    Pos q = parseTemplateArgs(p, last);
    if (q == p || !t.make<TemplateArgsNode>(name, t.root))
        return first;
    return q;
}

Pos Parser::parseBaseUnresolvedName(Pos first, Pos last)
{
    if (first == last)
        return first;
    if (isDigit(*first))
        return parseSimpleId(first, last);
    Pos p = first;
    if (at(first, last, "dn")) {
        p = first + 2;
        Pos q = parseUnresolvedType(p, last);
        if (q == p)
            q = parseSimpleId(p, last);
        if (q == p || !t.make<DtorNameNode>(t.root))
            return first;
        return q;
    }
    if (at(first, last, "on"))
        p = first + 2;
    Pos q = parseOperatorName(p, last);
    if (q == p)
        return first;
    if (q != last && *q == 'I') {
        DemangleNode* name = t.root;
        Pos r = parseTemplateArgs(q, last);
        if (r == q || !t.make<TemplateArgsNode>(name, t.root))
            return first;
        return r;
    }
    return q;
}

Pos Parser::parseUnresolvedName(Pos first, Pos last)
{
    Depth depth(*this);
    if (!depth || first == last)
        return first;
    Pos p = first;
    const bool global = at(p, last, "gs");
    if (global)
        p += 2;
    if (!at(p, last, "sr")) {
        Pos q = parseBaseUnresolvedName(p, last);
        if (q == p || !t.make<UnresolvedNameNode>(global, nullptr, t.root))
            return first;
        return q;
    }
    p += 2;
    DemangleNode* qualifier = nullptr;
    if (p != last && *p == 'N') {
        Pos q = parseUnresolvedType(p + 1, last);
        if (q == p + 1)
            return first;
        qualifier = t.root;
        if (q != last && *q == 'I') {
            Pos r = parseTemplateArgs(q, last);
            if (r == q || !(qualifier = t.make<TemplateArgsNode>(qualifier, t.root)))
                return first;
            q = r;
        }
        p = q;
        // Each level joins the qualifier; a level with arguments is a template prefix, and so a
        // candidate before them, as in nested names.
        while (p != last && *p != 'E') {
            Pos r = parseSourceName(p, last);
            if (r == p || !(qualifier = t.make<NestedNameNode>(qualifier, t.root)))
                return first;
            p = r;
            if (p != last && *p == 'I') {
                if (!t.addSubstitution(qualifier))
                    return first;
                Pos s = parseTemplateArgs(p, last);
                if (s == p || !(qualifier = t.make<TemplateArgsNode>(qualifier, t.root)))
                    return first;
                p = s;
            }
        }
        if (p == last)
            return first;
        ++p;
    } else if (p != last && (*p == 'T' || *p == 'D' || *p == 'S') && !global) {
        Pos q = parseUnresolvedType(p, last);
        if (q == p)
            return first;
        qualifier = t.root;
        p = q;
    } else {
        do {
            Pos r = parseSimpleId(p, last);
            if (r == p)
                return first;
            qualifier = qualifier ? t.make<NestedNameNode>(qualifier, t.root) : t.root;
            if (!qualifier)
                return first;
            p = r;
        } while (p != last && *p != 'E');
        if (p == last)
            return first;
        ++p;
    }
    Pos q = parseBaseUnresolvedName(p, last);
    if (q == p)
        return first;
    if (!t.make<UnresolvedNameNode>(global, qualifier, t.root))
        return first;
    return q;
}

} // namespace

void DemangleParse(DemangleTree& tree)
{
    Parser parser(tree);
    parser.run();
}

} // namespace Callstack
} // namespace Yarro
