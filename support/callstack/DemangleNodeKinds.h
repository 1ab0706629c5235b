#pragma once
// The node kinds of the demangler's parse tree and the text each one prints. A node prints in two
// parts (before and after a declared name) so that declarators can wrap around names.

#include "support/callstack/DemangleNode.h"

namespace Yarro {
namespace Callstack {

// Guarded visits of a child's parts; a missing child prints nothing.
void demanglePrintFirst(DemangleNode* node, DemanglePass& pass);
void demanglePrintSecond(DemangleNode* node, DemanglePass& pass);

enum class SpecialName { VTable, Vtt, TypeInfo, TypeInfoName, CovariantThunk, VirtualThunk, NonVirtualThunk,
                         GuardVariable, ReferenceTemporary };

class SpecialNameNode : public DemangleNode {
public:
    SpecialNameNode(SpecialName which, DemangleNode* target) : DemangleNode(nullptr, target, nullptr, int32_t(which)) {}
    void printFirst(DemanglePass& pass) override;
    DemangleNode* baseNameNode(int depth) override;
};

class ConstructionVtableNode : public DemangleNode {
public:
    ConstructionVtableNode(DemangleNode* base, DemangleNode* complete) : DemangleNode(base, complete) {}
    void printFirst(DemanglePass& pass) override;
    DemangleNode* baseNameNode(int depth) override;
};

class SourceNameNode : public DemangleNode {
public:
    SourceNameNode(const char* chars, int32_t count) : DemangleNode(nullptr, nullptr, chars, count) {}
    void printFirst(DemanglePass& pass) override;
};

class NestedNameNode : public DemangleNode {
public:
    NestedNameNode(DemangleNode* prefix, DemangleNode* last) : DemangleNode(prefix, last) {}
    void printFirst(DemanglePass& pass) override;
    bool endsWithTemplateArgs(bool parsing, int depth) const override;
    bool isCtorDtorOrConversion(int depth) const override;
    DemangleNode* baseNameNode(int depth) override;
    // The qualifiers of a member function named inside a local name ("Z...E" and a qualified
    // nested name) sit on the entity, the name's last component: they belong after the parameter
    // list as well, so they are handed up from there.
    DemangleNode* extractCvQualifiers(DemangleNode**) override
    {
        return right ? right->extractCvQualifiers(&right) : nullptr;
    }
};

class StdNode : public DemangleNode {
public:
    void printFirst(DemanglePass& pass) override { pass.put("std"); }
};

class StdAbbreviationNode : public DemangleNode {
public:
    explicit StdAbbreviationNode(const char* full) : DemangleNode(nullptr, nullptr, full) {}
    void printFirst(DemanglePass& pass) override { pass.put(text); }
};

class StdStringNode : public DemangleNode {
public:
    void printFirst(DemanglePass& pass) override;
    void printBaseName(DemanglePass& pass) override { pass.put("basic_string"); }
    DemangleNode* baseNameNode(int) override
    {
        number = 1;
        return this;
    }
    bool endsWithTemplateArgs(bool parsing, int) const override { return !parsing && number == 1; }
};

class TemplateArgsNode : public DemangleNode {
public:
    TemplateArgsNode(DemangleNode* name, DemangleNode* args) : DemangleNode(name, args) {}
    void printFirst(DemanglePass& pass) override;
    bool endsWithTemplateArgs(bool, int) const override { return true; }
    bool isCtorDtorOrConversion(int depth) const override;
    DemangleNode* baseNameNode(int depth) override;
};

class ListNode : public DemangleNode {
public:
    ListNode(int32_t index, DemangleNode* element) : DemangleNode(element, nullptr, nullptr, index) {}
    void printFirst(DemanglePass& pass) override;
    size_t listLength(int) const override;
};

class ReferenceNode : public DemangleNode {
public:
    explicit ReferenceNode(DemangleNode* referred) : DemangleNode(referred) {}
    // A forward template-parameter reference: `index` into the final table.
    explicit ReferenceNode(int32_t index) : DemangleNode(nullptr, nullptr, nullptr, index) {}
    void printFirst(DemanglePass& pass) override { demanglePrintFirst(left, pass); }
    void printSecond(DemanglePass& pass) override { demanglePrintSecond(left, pass); }
    bool endsWithTemplateArgs(bool parsing, int depth) const override;
    bool isCtorDtorOrConversion(int depth) const override;
    DemangleNode* baseNameNode(int depth) override;
    bool isRefOrPtrToFunctionOrArray(int depth) const override;
    bool isFunction(int depth) const override;
    bool isCvQualified(int depth) const override;
    bool isArray(int depth) const override;
    bool resolveForward(DemangleNode* const* table, size_t count, DemanglePass& pass) override;
    size_t listLength(int depth) const override;
    bool isReference() const override { return true; }
};

enum : int32_t { kQualConst = 1, kQualVolatile = 2, kQualRestrict = 4, kQualLRef = 8, kQualRRef = 16 };
constexpr int kMemberQualifierShift = 5;

class CvQualifiersNode : public DemangleNode {
public:
    CvQualifiersNode(DemangleNode* qualified, int32_t flags) : DemangleNode(qualified, nullptr, nullptr, flags) {}
    void printFirst(DemanglePass& pass) override;
    void printSecond(DemanglePass& pass) override;
    bool endsWithTemplateArgs(bool parsing, int depth) const override;
    bool isCtorDtorOrConversion(int depth) const override;
    DemangleNode* baseNameNode(int depth) override;
    bool isRefOrPtrToFunctionOrArray(int depth) const override;
    bool isFunction(int depth) const override;
    bool isCvQualified(int) const override { return true; }
    bool isArray(int depth) const override;
    DemangleNode* extractCvQualifiers(DemangleNode** place) override;
    size_t listLength(int depth) const override;
};

class VendorQualifierNode : public DemangleNode {
public:
    VendorQualifierNode(DemangleNode* type, DemangleNode* name, bool function)
        : DemangleNode(type, name, nullptr, function ? 1 : 0)
    {
    }
    void printFirst(DemanglePass& pass) override;
    void printSecond(DemanglePass& pass) override;
    DemangleNode* baseNameNode(int depth) override;
    bool isFunction(int depth) const override;
    size_t listLength(int depth) const override;
};

class FunctionTypeNode : public DemangleNode {
public:
    FunctionTypeNode(DemangleNode* returnType, DemangleNode* params) : DemangleNode(returnType, params) {}
    void printFirst(DemanglePass& pass) override { demanglePrintFirst(left, pass); }
    void printSecond(DemanglePass& pass) override;
};

class FunctionEncodingNode : public DemangleNode {
public:
    FunctionEncodingNode(DemangleNode* name, DemangleNode* type) : DemangleNode(name, type, nullptr, 1) {}
    void printFirst(DemanglePass& pass) override { printStart(pass, true); }
    void printSecond(DemanglePass& pass) override;
    void printWhole(DemanglePass& pass) override;
    bool isFunction(int) const override { return true; }
    bool endsWithTemplateArgs(bool parsing, int depth) const override;

private:
    void printStart(DemanglePass& pass, bool openUnnamed);
};

class PointerLikeNode : public DemangleNode {
public:
    PointerLikeNode(DemangleNode* pointee, const char* symbol) : DemangleNode(pointee, nullptr, symbol) {}
    void printFirst(DemanglePass& pass) override;
    void printSecond(DemanglePass& pass) override;
    DemangleNode* baseNameNode(int depth) override;
    bool isRefOrPtrToFunctionOrArray(int depth) const override;
    size_t listLength(int depth) const override;
};

class PointerNode : public PointerLikeNode {
public:
    explicit PointerNode(DemangleNode* pointee) : PointerLikeNode(pointee, "*") {}
};
class LValueReferenceNode : public PointerLikeNode {
public:
    explicit LValueReferenceNode(DemangleNode* pointee) : PointerLikeNode(pointee, "&") {}
};
class RValueReferenceNode : public PointerLikeNode {
public:
    explicit RValueReferenceNode(DemangleNode* pointee) : PointerLikeNode(pointee, "&&") {}
};

// "C" and "G": the element whole, then " complex" or " imaginary" (held in text).
class ComplexNode : public DemangleNode {
public:
    explicit ComplexNode(DemangleNode* element, const char* suffix = " complex") : DemangleNode(element, nullptr, suffix) {}
    void printFirst(DemanglePass& pass) override;
};
class ImaginaryNode : public ComplexNode {
public:
    explicit ImaginaryNode(DemangleNode* element) : ComplexNode(element, " imaginary") {}
};

class PackExpansionNode : public DemangleNode {
public:
    explicit PackExpansionNode(DemangleNode* pattern) : DemangleNode(pattern) {}
    void printFirst(DemanglePass& pass) override;
    bool endsWithTemplateArgs(bool parsing, int depth) const override;
};

class ArrayNode : public DemangleNode {
public:
    ArrayNode(DemangleNode* element, DemangleNode* dimension, int32_t count)
        : DemangleNode(element, dimension, nullptr, count)
    {
    }
    void printFirst(DemanglePass& pass) override { demanglePrintFirst(left, pass); }
    void printSecond(DemanglePass& pass) override;
    void printWhole(DemanglePass& pass) override;
    bool isArray(int) const override { return true; }

private:
    void printDimension(DemanglePass& pass);
};

class MemberPointerNode : public DemangleNode {
public:
    MemberPointerNode(DemangleNode* classType, DemangleNode* memberType) : DemangleNode(classType, memberType) {}
    void printFirst(DemanglePass& pass) override;
    DemangleNode* baseNameNode(int depth) override;
    bool isRefOrPtrToFunctionOrArray(int depth) const override;
};

class DecltypeNode : public DemangleNode {
public:
    explicit DecltypeNode(DemangleNode* expression) : DemangleNode(nullptr, expression) {}
    void printFirst(DemanglePass& pass) override;
};

class UnresolvedNameNode : public DemangleNode {
public:
    UnresolvedNameNode(bool global, DemangleNode* qualifier, DemangleNode* name)
        : DemangleNode(qualifier, name, nullptr, global ? 1 : 0)
    {
    }
    void printFirst(DemanglePass& pass) override;
    DemangleNode* baseNameNode(int depth) override;
    bool endsWithTemplateArgs(bool parsing, int depth) const override;
};

class StringLiteralNode : public DemangleNode {
public:
    void printFirst(DemanglePass& pass) override { pass.put("string literal"); }
};

class CtorNameNode : public DemangleNode {
public:
    explicit CtorNameNode(DemangleNode* baseName, const char* prefix = "") : DemangleNode(nullptr, baseName, prefix) {}
    void printFirst(DemanglePass& pass) override;
    bool isCtorDtorOrConversion(int) const override { return true; }
    DemangleNode* baseNameNode(int depth) override;
};
class DtorNameNode : public CtorNameNode {
public:
    explicit DtorNameNode(DemangleNode* baseName) : CtorNameNode(baseName, "~") {}
};

class CloneSuffixNode : public DemangleNode {
public:
    CloneSuffixNode(DemangleNode* encoding, const char* suffix, int32_t count)
        : DemangleNode(encoding, nullptr, suffix, count)
    {
    }
    void printFirst(DemanglePass& pass) override;
    DemangleNode* baseNameNode(int depth) override;
};

class VectorTypeNode : public DemangleNode {
public:
    VectorTypeNode(DemangleNode* element, DemangleNode* dimension, const char* digits, int32_t count)
        : DemangleNode(element, dimension, digits, count)
    {
    }
    void printFirst(DemanglePass& pass) override;
    DemangleNode* baseNameNode(int depth) override;
};

class BuiltinTypeNode : public DemangleNode {
public:
    explicit BuiltinTypeNode(const char* name) : DemangleNode(nullptr, nullptr, name) {}
    void printFirst(DemanglePass& pass) override { pass.put(text); }
};

// Integer and character literals: `prefix` and `suffix` come from the literal's type code.
class IntegerLiteralNode : public DemangleNode {
public:
    IntegerLiteralNode(char typeCode, const char* digits, int32_t count)
        : DemangleNode(nullptr, nullptr, digits, count), mType(typeCode)
    {
    }
    void printFirst(DemanglePass& pass) override;

private:
    char mType;
};

class BoolLiteralNode : public DemangleNode {
public:
    explicit BoolLiteralNode(bool value) : DemangleNode(nullptr, nullptr, value ? "true" : "false", value ? 4 : 5) {}
    void printFirst(DemanglePass& pass) override { pass.put(text, size_t(number)); }
};

class FloatLiteralNode : public DemangleNode {
public:
    FloatLiteralNode(double v, bool isFloat) : DemangleNode(nullptr, nullptr, nullptr, isFloat ? 1 : 0) { value = v; }
    void printFirst(DemanglePass& pass) override;
};

class TypedLiteralNode : public DemangleNode {
public:
    TypedLiteralNode(DemangleNode* type, const char* digits, int32_t count) : DemangleNode(type, nullptr, digits, count) {}
    void printFirst(DemanglePass& pass) override;
};

enum class OperatorForm : uint8_t { Binary, Unary, Increment, Conditional, Sizeof, Alignof, Conversion, NameOnly };

struct DemangleOperator {
    char code[3];
    OperatorForm form;
    const char* symbol; // after "operator" in the name form
};

// The 50 operators, one kind each (sizeof and alignof have two codes each).
const DemangleOperator* demangleFindOperator(const char* code);

class OperatorNode : public DemangleNode {
public:
    OperatorNode(const DemangleOperator* op, DemangleNode* left, DemangleNode* right)
        : DemangleNode(left, right), mOperator(op)
    {
    }
    void printFirst(DemanglePass& pass) override;
    bool isCtorDtorOrConversion(int) const override { return mOperator->form == OperatorForm::Conversion; }
    const DemangleOperator* op() const { return mOperator; }

private:
    void printName(DemanglePass& pass);
    void printExpression(DemanglePass& pass);
    const DemangleOperator* mOperator;
};

class CallNode : public DemangleNode {
public:
    CallNode(DemangleNode* callee, DemangleNode* args) : DemangleNode(callee, args) {}
    void printFirst(DemanglePass& pass) override;
};

class CastNode : public DemangleNode {
public:
    CastNode(const char* keyword, DemangleNode* type, DemangleNode* operand) : DemangleNode(type, operand, keyword) {}
    void printFirst(DemanglePass& pass) override;
};

// typeid, throw and sizeof...: a prefix (text) and the operand, closed by `mClose`.
class PrefixExpressionNode : public DemangleNode {
public:
    PrefixExpressionNode(const char* prefix, DemangleNode* operand, const char* close)
        : DemangleNode(nullptr, operand, prefix), mClose(close)
    {
    }
    void printFirst(DemanglePass& pass) override;

private:
    const char* mClose;
};
class TypeidNode : public PrefixExpressionNode {
public:
    explicit TypeidNode(DemangleNode* operand) : PrefixExpressionNode("typeid(", operand, ")") {}
};
class ThrowNode : public PrefixExpressionNode {
public:
    explicit ThrowNode(DemangleNode* operand) : PrefixExpressionNode("throw ", operand, "") {}
};
class SizeofPackNode : public PrefixExpressionNode {
public:
    explicit SizeofPackNode(DemangleNode* operand) : PrefixExpressionNode("sizeof...(", operand, ")") {}
};

class RethrowNode : public DemangleNode {
public:
    void printFirst(DemanglePass& pass) override { pass.put("throw"); }
};

class DeleteNode : public DemangleNode {
public:
    DeleteNode(bool global, DemangleNode* operand, const char* keyword = "delete ")
        : DemangleNode(nullptr, operand, keyword, global ? 1 : 0)
    {
    }
    void printFirst(DemanglePass& pass) override;
};
class ArrayDeleteNode : public DeleteNode {
public:
    ArrayDeleteNode(bool global, DemangleNode* operand) : DeleteNode(global, operand, "delete[] ") {}
};

enum : int32_t { kNewGlobal = 1, kNewArray = 2, kNewInitializer = 4 };

class NewNode : public DemangleNode {
public:
    NewNode(int32_t flags, DemangleNode* placement, DemangleNode* type, DemangleNode* initializer)
        : DemangleNode(placement, initializer, nullptr, flags)
    {
        thirdNode = type;
        textIsNode = true;
    }
    void printFirst(DemanglePass& pass) override;
};

class MemberAccessNode : public DemangleNode {
public:
    MemberAccessNode(DemangleNode* object, DemangleNode* member, const char* op = ".")
        : DemangleNode(object, member, op)
    {
    }
    void printFirst(DemanglePass& pass) override;
};
class ArrowAccessNode : public MemberAccessNode {
public:
    ArrowAccessNode(DemangleNode* object, DemangleNode* member) : MemberAccessNode(object, member, "->") {}
};
class MemberPointerAccessNode : public MemberAccessNode {
public:
    MemberPointerAccessNode(DemangleNode* object, DemangleNode* member) : MemberAccessNode(object, member, ".*") {}
};

// The conditional operator's first operand lives in `text`.
inline void demangleSetConditionalFirst(DemangleNode* node, DemangleNode* first)
{
    node->thirdNode = first;
    node->textIsNode = true;
}

const char* demangleBuiltinName(const char* code, size_t* codeLength);

} // namespace Callstack
} // namespace Yarro
