// Python syntax tree: shapes and field orders as CPython's ast module gives
// them, walk order, line numbers, and which sources are refused and how.
// Expected texts were produced by CPython 3.12 (ast.dump, ast.NodeVisitor,
// ast.parse's SyntaxError).
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <cstdio>
#include <string>
#include <vector>

#include "loopsniff/pyast.hpp"
#include "loopsniff/pyast_name_aliases.hpp"

namespace pyast = tv::loopsniff::pyast;

namespace {

std::string dump_of(const std::string& src) {
  auto r = pyast::parse(src);
  if (!r.ok()) return "refused: " + std::to_string(r.error->line) + " " + r.error->msg;
  return pyast::dump(r.tree->root());
}

// Kinds in walk order, with Name ids / Attribute attrs and line numbers.
struct OrderVisitor : pyast::Visitor {
  std::string out;
  bool enter(const pyast::Node& n) override {
    if (!out.empty()) out += ' ';
    out += std::string(n.name());
    std::string_view tag = n.kind == pyast::Kind::Name ? n.ident("id")
                           : n.kind == pyast::Kind::Attribute ? n.ident("attr")
                                                              : std::string_view();
    if (!tag.empty()) out.append(":").append(tag);
    out.append("@").append(std::to_string(n.lineno));
    return true;
  }
};

TEST(PyAstTree, MatchesCPythonDump) {
  struct Case {
    const char* src;
    const char* dump;
  };
  const Case cases[] = {
      {"@dec\ndef f(a, /, b=1, *c, d, e=2, **g) -> int:\n    return a\n",
       "Module(body=[FunctionDef(name='f', args=arguments(posonlyargs=[arg(arg='a')], args=[arg(arg='b')], vararg=arg(arg='c'), kwonlyargs=[arg(arg='d'), arg(arg='e')], kw_defaults=[None, Constant(value=2)], kwarg=arg(arg='g'), defaults=[Constant(value=1)]), body=[Return(value=Name(id='a', ctx=Load()))], decorator_list=[Name(id='dec', ctx=Load())], returns=Name(id='int', ctx=Load()), type_params=[])], type_ignores=[])"},
      {"x = {1: a, **y, 'k': b}\n",
       "Module(body=[Assign(targets=[Name(id='x', ctx=Store())], value=Dict(keys=[Constant(value=1), None, Constant(value='k')], values=[Name(id='a', ctx=Load()), Name(id='y', ctx=Load()), Name(id='b', ctx=Load())]))], type_ignores=[])"},
      {"f(a, *b, k=1, **c)\n",
       "Module(body=[Expr(value=Call(func=Name(id='f', ctx=Load()), args=[Name(id='a', ctx=Load()), Starred(value=Name(id='b', ctx=Load()), ctx=Load())], keywords=[keyword(arg='k', value=Constant(value=1)), keyword(value=Name(id='c', ctx=Load()))]))], type_ignores=[])"},
      {"[x for x in y if x]\n{x for x in y}\n{k: v for k, v in y}\n(x for x in y)\n",
       "Module(body=[Expr(value=ListComp(elt=Name(id='x', ctx=Load()), generators=[comprehension(target=Name(id='x', ctx=Store()), iter=Name(id='y', ctx=Load()), ifs=[Name(id='x', ctx=Load())], is_async=0)])), Expr(value=SetComp(elt=Name(id='x', ctx=Load()), generators=[comprehension(target=Name(id='x', ctx=Store()), iter=Name(id='y', ctx=Load()), ifs=[], is_async=0)])), Expr(value=DictComp(key=Name(id='k', ctx=Load()), value=Name(id='v', ctx=Load()), generators=[comprehension(target=Tuple(elts=[Name(id='k', ctx=Store()), Name(id='v', ctx=Store())], ctx=Store()), iter=Name(id='y', ctx=Load()), ifs=[], is_async=0)])), Expr(value=GeneratorExp(elt=Name(id='x', ctx=Load()), generators=[comprehension(target=Name(id='x', ctx=Store()), iter=Name(id='y', ctx=Load()), ifs=[], is_async=0)]))], type_ignores=[])"},
      {"a = b = c = 1\n",
       "Module(body=[Assign(targets=[Name(id='a', ctx=Store()), Name(id='b', ctx=Store()), Name(id='c', ctx=Store())], value=Constant(value=1))], type_ignores=[])"},
      {"x = ((a))\n(y) = (1)\n",
       "Module(body=[Assign(targets=[Name(id='x', ctx=Store())], value=Name(id='a', ctx=Load())), Assign(targets=[Name(id='y', ctx=Store())], value=Constant(value=1))], type_ignores=[])"},
      {"x: int = 1\n(y): str\nz += 2\n",
       "Module(body=[AnnAssign(target=Name(id='x', ctx=Store()), annotation=Name(id='int', ctx=Load()), value=Constant(value=1), simple=1), AnnAssign(target=Name(id='y', ctx=Store()), annotation=Name(id='str', ctx=Load()), simple=0), AugAssign(target=Name(id='z', ctx=Store()), op=Add(), value=Constant(value=2))], type_ignores=[])"},
      {"match p:\n    case Point(x=0):\n        pass\n    case [1, *rest]:\n        pass\n    case {'k': v, **kw}:\n        pass\n    case _:\n        pass\n",
       "Module(body=[Match(subject=Name(id='p', ctx=Load()), cases=[match_case(pattern=MatchClass(cls=Name(id='Point', ctx=Load()), patterns=[], kwd_attrs=['x'], kwd_patterns=[MatchValue(value=Constant(value=0))]), body=[Pass()]), match_case(pattern=MatchSequence(patterns=[MatchValue(value=Constant(value=1)), MatchStar(name='rest')]), body=[Pass()]), match_case(pattern=MatchMapping(keys=[Constant(value='k')], patterns=[MatchAs(name='v')], rest='kw'), body=[Pass()]), match_case(pattern=MatchAs(), body=[Pass()])])], type_ignores=[])"},
      // Parentheses around the one item of a `with`, or around a single
      // augmented-assignment target, only group.
      {"with (a as b):\n    pass\nwith (c as d,):\n    pass\n",
       "Module(body=[With(items=[withitem(context_expr=Name(id='a', ctx=Load()), optional_vars=Name(id='b', ctx=Store()))], body=[Pass()]), With(items=[withitem(context_expr=Name(id='c', ctx=Load()), optional_vars=Name(id='d', ctx=Store()))], body=[Pass()])], type_ignores=[])"},
      {"(o.a) += (v)\n((x)) -= 1\n",
       "Module(body=[AugAssign(target=Attribute(value=Name(id='o', ctx=Load()), attr='a', ctx=Store()), op=Add(), value=Name(id='v', ctx=Load())), AugAssign(target=Name(id='x', ctx=Store()), op=Sub(), value=Constant(value=1))], type_ignores=[])"},
      // Refused by the compiler, not by the parser.
      {"from __future__ import *\n",
       "Module(body=[ImportFrom(module='__future__', names=[alias(name='*')], level=0)], type_ignores=[])"},
      // Indentation inside brackets means nothing, even below the block's.
      {"def f():\n    (bar.\nbaz)\n",
       "Module(body=[FunctionDef(name='f', args=arguments(posonlyargs=[], args=[], kwonlyargs=[], kw_defaults=[], defaults=[]), body=[Expr(value=Attribute(value=Name(id='bar', ctx=Load()), attr='baz', ctx=Load()))], decorator_list=[], type_params=[])], type_ignores=[])"},
      {"print >>f, x\n",
       "Module(body=[Expr(value=Tuple(elts=[BinOp(left=Name(id='print', ctx=Load()), op=RShift(), right=Name(id='f', ctx=Load())), Name(id='x', ctx=Load())], ctx=Load()))], type_ignores=[])"},
      {"type(m).foo = p\n",
       "Module(body=[Assign(targets=[Attribute(value=Call(func=Name(id='type', ctx=Load()), args=[Name(id='m', ctx=Load())], keywords=[]), attr='foo', ctx=Store())], value=Name(id='p', ctx=Load()))], type_ignores=[])"},
      {"try:\n    pass\nexcept (A, B) as e:\n    pass\nelse:\n    pass\nfinally:\n    pass\n",
       "Module(body=[Try(body=[Pass()], handlers=[ExceptHandler(type=Tuple(elts=[Name(id='A', ctx=Load()), Name(id='B', ctx=Load())], ctx=Load()), name='e', body=[Pass()])], orelse=[Pass()], finalbody=[Pass()])], type_ignores=[])"},
      {"if a:\n    pass\nelif b:\n    pass\nelse:\n    pass\n",
       "Module(body=[If(test=Name(id='a', ctx=Load()), body=[Pass()], orelse=[If(test=Name(id='b', ctx=Load()), body=[Pass()], orelse=[Pass()])])], type_ignores=[])"},
      {"import a.b as c, d\nfrom .. import x as y\nfrom m import *\n",
       "Module(body=[Import(names=[alias(name='a.b', asname='c'), alias(name='d')]), ImportFrom(names=[alias(name='x', asname='y')], level=2), ImportFrom(module='m', names=[alias(name='*')], level=0)], type_ignores=[])"},
      {"lambda x, *y, z=1: x\n",
       "Module(body=[Expr(value=Lambda(args=arguments(posonlyargs=[], args=[arg(arg='x')], vararg=arg(arg='y'), kwonlyargs=[arg(arg='z')], kw_defaults=[Constant(value=1)], defaults=[]), body=Name(id='x', ctx=Load())))], type_ignores=[])"},
      {"a[1:2, ::3]\na[i]\n",
       "Module(body=[Expr(value=Subscript(value=Name(id='a', ctx=Load()), slice=Tuple(elts=[Slice(lower=Constant(value=1), upper=Constant(value=2)), Slice(step=Constant(value=3))], ctx=Load()), ctx=Load())), Expr(value=Subscript(value=Name(id='a', ctx=Load()), slice=Name(id='i', ctx=Load()), ctx=Load()))], type_ignores=[])"},
      {"a and b and c or d\n",
       "Module(body=[Expr(value=BoolOp(op=Or(), values=[BoolOp(op=And(), values=[Name(id='a', ctx=Load()), Name(id='b', ctx=Load()), Name(id='c', ctx=Load())]), Name(id='d', ctx=Load())]))], type_ignores=[])"},
      {"a < b <= c is not d not in e\n",
       "Module(body=[Expr(value=Compare(left=Name(id='a', ctx=Load()), ops=[Lt(), LtE(), IsNot(), NotIn()], comparators=[Name(id='b', ctx=Load()), Name(id='c', ctx=Load()), Name(id='d', ctx=Load()), Name(id='e', ctx=Load())]))], type_ignores=[])"},
      {"async def f():\n    async for x in y:\n        await z\n    async with a as b:\n        pass\n",
       "Module(body=[AsyncFunctionDef(name='f', args=arguments(posonlyargs=[], args=[], kwonlyargs=[], kw_defaults=[], defaults=[]), body=[AsyncFor(target=Name(id='x', ctx=Store()), iter=Name(id='y', ctx=Load()), body=[Expr(value=Await(value=Name(id='z', ctx=Load())))], orelse=[]), AsyncWith(items=[withitem(context_expr=Name(id='a', ctx=Load()), optional_vars=Name(id='b', ctx=Store()))], body=[Pass()])], decorator_list=[], type_params=[])], type_ignores=[])"},
      {"class C(B, metaclass=M):\n    x = 1\n",
       "Module(body=[ClassDef(name='C', bases=[Name(id='B', ctx=Load())], keywords=[keyword(arg='metaclass', value=Name(id='M', ctx=Load()))], body=[Assign(targets=[Name(id='x', ctx=Store())], value=Constant(value=1))], decorator_list=[], type_params=[])], type_ignores=[])"},
      {"del a, b[0]\nglobal g\nassert x, 'm'\nraise E from e\n",
       "Module(body=[Delete(targets=[Name(id='a', ctx=Del()), Subscript(value=Name(id='b', ctx=Load()), slice=Constant(value=0), ctx=Del())]), Global(names=['g']), Assert(test=Name(id='x', ctx=Load()), msg=Constant(value='m')), Raise(exc=Name(id='E', ctx=Load()), cause=Name(id='e', ctx=Load()))], type_ignores=[])"},
      {"while x:\n    break\nelse:\n    continue\n",
       "Module(body=[While(test=Name(id='x', ctx=Load()), body=[Break()], orelse=[Continue()])], type_ignores=[])"},
      {"for i, j in items:\n    pass\n",
       "Module(body=[For(target=Tuple(elts=[Name(id='i', ctx=Store()), Name(id='j', ctx=Store())], ctx=Store()), iter=Name(id='items', ctx=Load()), body=[Pass()], orelse=[])], type_ignores=[])"},
      {"x = -1 + ~2 * 3 ** 4\n",
       "Module(body=[Assign(targets=[Name(id='x', ctx=Store())], value=BinOp(left=UnaryOp(op=USub(), operand=Constant(value=1)), op=Add(), right=BinOp(left=UnaryOp(op=Invert(), operand=Constant(value=2)), op=Mult(), right=BinOp(left=Constant(value=3), op=Pow(), right=Constant(value=4)))))], type_ignores=[])"},
      {"y = [*a, *b]\n",
       "Module(body=[Assign(targets=[Name(id='y', ctx=Store())], value=List(elts=[Starred(value=Name(id='a', ctx=Load()), ctx=Load()), Starred(value=Name(id='b', ctx=Load()), ctx=Load())], ctx=Load()))], type_ignores=[])"},
      {"with (open(a) as f, open(b) as g):\n    pass\n",
       "Module(body=[With(items=[withitem(context_expr=Call(func=Name(id='open', ctx=Load()), args=[Name(id='a', ctx=Load())], keywords=[]), optional_vars=Name(id='f', ctx=Store())), withitem(context_expr=Call(func=Name(id='open', ctx=Load()), args=[Name(id='b', ctx=Load())], keywords=[]), optional_vars=Name(id='g', ctx=Store()))], body=[Pass()])], type_ignores=[])"},
      {"type X[T] = list[T]\n",
       "Module(body=[TypeAlias(name=Name(id='X', ctx=Store()), type_params=[TypeVar(name='T')], value=Subscript(value=Name(id='list', ctx=Load()), slice=Name(id='T', ctx=Load()), ctx=Load()))], type_ignores=[])"},
      {"def g[T: int](x: T) -> T: ...\n",
       "Module(body=[FunctionDef(name='g', args=arguments(posonlyargs=[], args=[arg(arg='x', annotation=Name(id='T', ctx=Load()))], kwonlyargs=[], kw_defaults=[], defaults=[]), body=[Expr(value=Constant(value=Ellipsis))], decorator_list=[], returns=Name(id='T', ctx=Load()), type_params=[TypeVar(name='T', bound=Name(id='int', ctx=Load()))])], type_ignores=[])"},
      {"s = 'a' 'b'\nb = b'\\x00'\n",
       "Module(body=[Assign(targets=[Name(id='s', ctx=Store())], value=Constant(value='ab')), Assign(targets=[Name(id='b', ctx=Store())], value=Constant(value=b'\\x00'))], type_ignores=[])"},
      {"f'{x!r}'\n",
       "Module(body=[Expr(value=JoinedStr(values=[FormattedValue(value=Name(id='x', ctx=Load()), conversion=114)]))], type_ignores=[])"},
      {"x = 0x1F + 1_000 + 1.5e3 + 2j\n",
       "Module(body=[Assign(targets=[Name(id='x', ctx=Store())], value=BinOp(left=BinOp(left=BinOp(left=Constant(value=31), op=Add(), right=Constant(value=1000)), op=Add(), right=Constant(value=1500.0)), op=Add(), right=Constant(value=2j)))], type_ignores=[])"},
      {"ﬁ = 1\n",
       "Module(body=[Assign(targets=[Name(id='fi', ctx=Store())], value=Constant(value=1))], type_ignores=[])"},
      {"yield_ = (yield)\n",
       "Module(body=[Assign(targets=[Name(id='yield_', ctx=Store())], value=Yield())], type_ignores=[])"},
      {"n = (x := 5)\n",
       "Module(body=[Assign(targets=[Name(id='n', ctx=Store())], value=NamedExpr(target=Name(id='x', ctx=Store()), value=Constant(value=5)))], type_ignores=[])"},
      // & binds tighter than ^.
      {"a ^ b & c\n",
       "Module(body=[Expr(value=BinOp(left=Name(id='a', ctx=Load()), op=BitXor(), right=BinOp(left=Name(id='b', ctx=Load()), op=BitAnd(), right=Name(id='c', ctx=Load()))))], type_ignores=[])"},
      // f"{x=}" gives the text then the value; a format spec keeps its empty tail.
      {"f\"{x=}{y!s:>{w}}\"\n",
       "Module(body=[Expr(value=JoinedStr(values=[Constant(value='x='), FormattedValue(value=Name(id='x', ctx=Load()), conversion=114), FormattedValue(value=Name(id='y', ctx=Load()), conversion=115, format_spec=JoinedStr(values=[Constant(value='>'), FormattedValue(value=Name(id='w', ctx=Load()), conversion=-1), Constant(value='')]))]))], type_ignores=[])"},
      {"f\"a\" \"b\" f\"{c}\"\n",
       "Module(body=[Expr(value=JoinedStr(values=[Constant(value='ab'), FormattedValue(value=Name(id='c', ctx=Load()), conversion=-1)]))], type_ignores=[])"},
      {"f\"{f\"{x}\"}\"\n",
       "Module(body=[Expr(value=JoinedStr(values=[FormattedValue(value=JoinedStr(values=[FormattedValue(value=Name(id='x', ctx=Load()), conversion=-1)]), conversion=-1)]))], type_ignores=[])"},
      {"s = \"\\N{BULLET}\" u\"x\"\n",
       "Module(body=[Assign(targets=[Name(id='s', ctx=Store())], value=Constant(value='\u2022x'))], type_ignores=[])"},
      {"n = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\n",
       "Module(body=[Assign(targets=[Name(id='n', ctx=Store())], value=Constant(value=340282366920938463463374607431768211455))], type_ignores=[])"},
      {"x = lambda: lambda y=1: y if y else -y ** -2\n",
       "Module(body=[Assign(targets=[Name(id='x', ctx=Store())], value=Lambda(args=arguments(posonlyargs=[], args=[], kwonlyargs=[], kw_defaults=[], defaults=[]), body=Lambda(args=arguments(posonlyargs=[], args=[arg(arg='y')], kwonlyargs=[], kw_defaults=[], defaults=[Constant(value=1)]), body=IfExp(test=Name(id='y', ctx=Load()), body=Name(id='y', ctx=Load()), orelse=UnaryOp(op=USub(), operand=BinOp(left=Name(id='y', ctx=Load()), op=Pow(), right=UnaryOp(op=USub(), operand=Constant(value=2))))))))], type_ignores=[])"},
      {"match p:\n    case -1 + 2j | {\"k\": [*r]} | C(a, b=_):\n        pass\n",
       "Module(body=[Match(subject=Name(id='p', ctx=Load()), cases=[match_case(pattern=MatchOr(patterns=[MatchValue(value=BinOp(left=UnaryOp(op=USub(), operand=Constant(value=1)), op=Add(), right=Constant(value=2j))), MatchMapping(keys=[Constant(value='k')], patterns=[MatchSequence(patterns=[MatchStar(name='r')])]), MatchClass(cls=Name(id='C', ctx=Load()), patterns=[MatchAs(name='a')], kwd_attrs=['b'], kwd_patterns=[MatchAs()])]), body=[Pass()])])], type_ignores=[])"},
      {"def f[T, *Ts, **P](a: T) -> T: ...\n",
       "Module(body=[FunctionDef(name='f', args=arguments(posonlyargs=[], args=[arg(arg='a', annotation=Name(id='T', ctx=Load()))], kwonlyargs=[], kw_defaults=[], defaults=[]), body=[Expr(value=Constant(value=Ellipsis))], decorator_list=[], returns=Name(id='T', ctx=Load()), type_params=[TypeVar(name='T'), TypeVarTuple(name='Ts'), ParamSpec(name='P')])], type_ignores=[])"},
      {"for x, *y in z: pass\ndel (a), [b, c.d]\n",
       "Module(body=[For(target=Tuple(elts=[Name(id='x', ctx=Store()), Starred(value=Name(id='y', ctx=Store()), ctx=Store())], ctx=Store()), iter=Name(id='z', ctx=Load()), body=[Pass()], orelse=[]), Delete(targets=[Name(id='a', ctx=Del()), List(elts=[Name(id='b', ctx=Del()), Attribute(value=Name(id='c', ctx=Load()), attr='d', ctx=Del())], ctx=Del())])], type_ignores=[])"},
      // kind='u' for the lower-case prefix only, taken from the first part.
      {"x = U\"x\"\ny = u\"x\" U\"y\"\nz = U\"x\" f\"{a}\"\n",
       "Module(body=[Assign(targets=[Name(id='x', ctx=Store())], value=Constant(value='x')), Assign(targets=[Name(id='y', ctx=Store())], value=Constant(value='xy', kind='u')), Assign(targets=[Name(id='z', ctx=Store())], value=JoinedStr(values=[Constant(value='x'), FormattedValue(value=Name(id='a', ctx=Load()), conversion=-1)]))], type_ignores=[])"},
      // The text of an `=` field is decoded as the f-string's own text is.
      {"x = f\"{'\\n'=}\"\ny = rf\"{'\\n'=}\"\n",
       "Module(body=[Assign(targets=[Name(id='x', ctx=Store())], value=JoinedStr(values=[Constant(value=\"'\\n'=\"), FormattedValue(value=Constant(value='\\n'), conversion=114)])), Assign(targets=[Name(id='y', ctx=Store())], value=JoinedStr(values=[Constant(value=\"'\\\\n'=\"), FormattedValue(value=Constant(value='\\n'), conversion=114)]))], type_ignores=[])"},
      // Ours, not CPython's: 3.12.1 fails on an `=` field inside a format spec
      // (ValueError); its parts join the spec's as 3.13 has them, with the
      // empty tail 3.12 gives every spec that ends in a field.
      {"f\"{x:a{y=}}\"\n",
       "Module(body=[Expr(value=JoinedStr(values=[FormattedValue(value=Name(id='x', ctx=Load()), conversion=-1, format_spec=JoinedStr(values=[Constant(value='ay='), FormattedValue(value=Name(id='y', ctx=Load()), conversion=114), Constant(value='')]))]))], type_ignores=[])"},
      // Line ends CR LF and lone CR read as LF.
      {"x = 1\r\ny = 2\rz = 3",
       "Module(body=[Assign(targets=[Name(id='x', ctx=Store())], value=Constant(value=1)), Assign(targets=[Name(id='y', ctx=Store())], value=Constant(value=2)), Assign(targets=[Name(id='z', ctx=Store())], value=Constant(value=3))], type_ignores=[])"},
  };
  for (const Case& c : cases) EXPECT_EQ(dump_of(c.src), c.dump) << c.src;
}

TEST(PyAstWalk, VisitsFieldsInGrammarOrder) {
  // Decorators after the body, dict keys before values, args before keywords,
  // the four comprehension kinds, one Assign for a chain, parentheses
  // transparent, a class pattern that is no Call.
  struct Case {
    const char* src;
    const char* order;
  };
  const Case cases[] = {
      {"@deco(1)\ndef f(x):\n    return g(x)\n",
       "Module@0 FunctionDef@2 arguments@0 arg@2 Return@3 Call@3 Name:g@3 Name:x@3 Call@1 Name:deco@1 Constant@1"},
      {"d = {k1(): v1(), k2(): v2()}\n",
       "Module@0 Assign@1 Name:d@1 Dict@1 Call@1 Name:k1@1 Call@1 Name:k2@1 Call@1 Name:v1@1 Call@1 Name:v2@1"},
      {"call(a(), b(), key=c(), **d())\n",
       "Module@0 Expr@1 Call@1 Name:call@1 Call@1 Name:a@1 Call@1 Name:b@1 keyword@1 Call@1 Name:c@1 keyword@1 Call@1 Name:d@1"},
      {"for u in urls:\n    def h():\n        return get(u)\n",
       "Module@0 For@1 Name:u@1 Name:urls@1 FunctionDef@2 arguments@0 Return@3 Call@3 Name:get@3 Name:u@3"},
      {"[f(x) for x in xs if p(x)]\n{g(y) for y in ys}\n{k: v for k, v in kv}\n(h(z) for z in zs)\n",
       "Module@0 Expr@1 ListComp@1 Call@1 Name:f@1 Name:x@1 comprehension@0 Name:x@1 Name:xs@1 Call@1 Name:p@1 Name:x@1 Expr@2 SetComp@2 Call@2 Name:g@2 Name:y@2 comprehension@0 Name:y@2 Name:ys@2 Expr@3 DictComp@3 Name:k@3 Name:v@3 comprehension@0 Tuple@3 Name:k@3 Name:v@3 Name:kv@3 Expr@4 GeneratorExp@4 Call@4 Name:h@4 Name:z@4 comprehension@0 Name:z@4 Name:zs@4"},
      {"a = b = [1, 2]\nc: int = 3\nd += 4\n",
       "Module@0 Assign@1 Name:a@1 Name:b@1 List@1 Constant@1 Constant@1 AnnAssign@2 Name:c@2 Name:int@2 Constant@2 AugAssign@3 Name:d@3 Constant@3"},
      {"while cond():\n    for x in it():\n        pass\n    y = 1\n",
       "Module@0 While@1 Call@1 Name:cond@1 For@2 Name:x@2 Call@2 Name:it@2 Pass@3 Assign@4 Name:y@4 Constant@4"},
      {"import os, numpy as np\nfrom a import b\n",
       "Module@0 Import@1 alias@1 alias@1 ImportFrom@2 alias@2"},
      {"x = (\n    requests.get(\n        u)\n)\n",
       "Module@0 Assign@1 Name:x@1 Call@2 Attribute:get@2 Name:requests@2 Name:u@3"},
      {"match cmd:\n    case Point(x=0):\n        act()\n",
       "Module@0 Match@1 Name:cmd@1 match_case@0 MatchClass@2 Name:Point@2 MatchValue@2 Constant@2 Expr@3 Call@3 Name:act@3"},
      {"class K(Base, meta=M):\n    @staticmethod\n    def m(): pass\n",
       "Module@0 ClassDef@1 Name:Base@1 keyword@1 Name:M@1 FunctionDef@3 arguments@0 Pass@3 Name:staticmethod@2"},
  };
  for (const Case& c : cases) {
    auto r = pyast::parse(c.src);
    ASSERT_TRUE(r.ok()) << c.src;
    OrderVisitor v;
    v.walk(r.tree->root());
    EXPECT_EQ(v.out, c.order) << c.src;
  }
}

TEST(PyAstWalk, SkippingAndLeavingFollowTheVisitor) {
  auto r = pyast::parse("for a in b:\n    f(g(x))\nh()\n");
  ASSERT_TRUE(r.ok());
  std::vector<std::string> events;
  pyast::walk(
      r.tree->root(),
      [&](const pyast::Node& n) {
        events.push_back(std::string("+").append(n.name()));
        return n.kind != pyast::Kind::Call || n.lineno != 2;  // don't descend into f(...)
      },
      [&](const pyast::Node& n) { events.push_back(std::string("-").append(n.name())); });
  const std::vector<std::string> want = {"+Module", "+For",  "+Name", "-Name", "+Name", "-Name",
                                         "+Expr",   "+Call", "-Expr", "-For",  "+Expr", "+Call",
                                         "+Name",   "-Name", "-Call", "-Expr", "-Module"};
  EXPECT_EQ(events, want);
}

TEST(PyAstTree, FieldAccessByName) {
  auto r = pyast::parse("import numpy as np, os\nx = [1, 2, 3]\n");
  ASSERT_TRUE(r.ok());
  const auto& body = r.tree->root().list("body");
  ASSERT_EQ(body.size(), 2u);
  const pyast::Node* imp = body[0];
  EXPECT_EQ(imp->kind, pyast::Kind::Import);
  ASSERT_EQ(imp->list("names").size(), 2u);
  EXPECT_EQ(imp->list("names")[0]->ident("name"), "numpy");
  EXPECT_EQ(imp->list("names")[0]->ident("asname"), "np");
  EXPECT_EQ(imp->list("names")[1]->ident("asname"), "");
  const pyast::Node* assign = body[1];
  EXPECT_EQ(assign->lineno, 2);
  EXPECT_EQ(assign->child("value")->list("elts").size(), 3u);
  EXPECT_EQ(assign->child("nosuchfield"), nullptr);
}

TEST(PyAstTree, LineNumbersAreWhereNodesStart) {
  // Multi-line calls start at their first line; a decorated def at `def`;
  // form feed is no line break for the parser.
  auto r = pyast::parse("@d\n\ndef f():\n    return (\n        g(\n  1))\n\x0cx = 1\n");
  ASSERT_TRUE(r.ok());
  std::string got;
  pyast::walk(r.tree->root(), [&](const pyast::Node& n) {
    if (n.kind == pyast::Kind::FunctionDef || n.kind == pyast::Kind::Call || n.kind == pyast::Kind::Assign)
      got += std::string(n.name()) + "@" + std::to_string(n.lineno) + ":" + std::to_string(n.col_offset) + " ";
    return true;
  });
  EXPECT_EQ(got, "FunctionDef@3:0 Call@5:8 Assign@7:1 ");
}

TEST(PyAstTree, TreesStayIntactWhileOthersAreBuiltAndDropped) {
  // Freed trees hand their memory on to later ones; a live tree must not
  // share any of it. Big enough sources to span several blocks.
  std::string a, b, c;
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i);
    a.append("a").append(n).append(" = f(").append(n).append(")\n");
    b.append("b").append(n).append(" = [").append(n).append("]\n");
    c.append("c").append(n).append(" = {").append(n).append(": x}\n");
  }
  std::string want_b = dump_of(b);
  auto ta = pyast::parse(a);
  auto tb = pyast::parse(b);
  ASSERT_TRUE(ta.ok() && tb.ok());
  ta.tree.reset();
  auto tc = pyast::parse(c);
  ASSERT_TRUE(tc.ok());
  EXPECT_EQ(pyast::dump(tb.tree->root()), want_b);
  EXPECT_EQ(pyast::dump(tc.tree->root()), dump_of(c));
}

TEST(PyAstTree, PositionsOfLinesIndentedBelowTheirBlockInsideBrackets) {
  // Such lines are read with spaces put in front; the columns must still be
  // those of the text as written.
  auto r = pyast::parse("def f():\n    (bar.\nbaz)\n    x = [1,\n 2] + g(\n\t3)\n");
  ASSERT_TRUE(r.ok()) << r.error->line << " " << r.error->msg;
  std::string got;
  pyast::walk(r.tree->root(), [&](const pyast::Node& n) {
    if (pyast::has_position(n.kind))
      got += std::string(n.name()) + "@" + std::to_string(n.lineno) + ":" + std::to_string(n.col_offset) + "-" +
             std::to_string(n.end_lineno) + ":" + std::to_string(n.end_col_offset) + " ";
    return true;
  });
  EXPECT_EQ(got,
            "FunctionDef@1:0-6:3 Expr@2:4-3:4 Attribute@2:5-3:3 Name@2:5-2:8 Assign@4:4-6:3 Name@4:4-4:5 "
            "BinOp@4:8-6:3 List@4:8-5:3 Constant@4:9-4:10 Constant@5:1-5:2 Call@5:6-6:3 Name@5:6-5:7 "
            "Constant@6:1-6:2 ");
}

TEST(PyAstSyntax, RefusesWhatCPythonRefuses) {
  struct Case {
    const char* src;
    int line;
    const char* msg;
  };
  const Case cases[] = {
      {"print 'x'\n", 1, "Missing parentheses in call to 'print'. Did you mean print(...)?"},
      {"exec 'code'\n", 1, "Missing parentheses in call to 'exec'. Did you mean exec(...)?"},
      {"x <> y\n", 1, "invalid syntax"},
      {"`x`\n", 1, "invalid syntax"},
      {"f(**a, *b)\n", 1, "iterable argument unpacking follows keyword argument unpacking"},
      {"f(a=1, b)\n", 1, "positional argument follows keyword argument"},
      {"f(**k, b)\n", 1, "positional argument follows keyword argument unpacking"},
      {"with (a as b) as c:\n    pass\n", 1, "invalid syntax"},
      {"with (a as b), c:\n    pass\n", 1, "invalid syntax"},
      {"(a,) += 1\n", 1, "'tuple' is an illegal expression for augmented assignment"},
      {"from __future__ import (*)\n", 1, "invalid syntax"},
      {"def f():\n    (bar.\nbaz\n", 2, "'(' was never closed"},
      {"x.None\n", 1, "invalid syntax"},
      {"class = 3\n", 1, "invalid syntax"},
      {"if x:\n", 1, "expected an indented block after 'if' statement on line 1"},
      {"if x:\ny = 1\n", 2, "expected an indented block after 'if' statement on line 1"},
      {"x = 1\n    y = 2\n", 2, "unexpected indent"},
      {"if x:\n    a\n  b\n", 3, "unindent does not match any outer indentation level"},
      {"if x:\n\tpass\n        pass\n", 3, "inconsistent use of tabs and spaces in indentation"},
      {"def f():\nreturn 1\n", 2, "expected an indented block after function definition on line 1"},
      {"for x in y:\n# c\npass\n", 3, "expected an indented block after 'for' statement on line 1"},
      {"x = (1,\n2\n", 1, "'(' was never closed"},
      {"x = )\n", 1, "unmatched ')'"},
      {"x = (]\n", 1, "closing parenthesis ']' does not match opening parenthesis '('"},
      {"x = (\n]\n", 2, "closing parenthesis ']' does not match opening parenthesis '(' on line 1"},
      {"x = 1 \\ 2\n", 1, "unexpected character after line continuation character"},
      {"x = $\n", 1, "invalid syntax"},
      {"x = \"abc\n", 1, "unterminated string literal (detected at line 1)"},
      {"x = '''abc\n\n", 1, "unterminated triple-quoted string literal (detected at line 2)"},
      {"x = 012\n", 1, "leading zeros in decimal integer literals are not permitted; use an 0o prefix for octal integers"},
      {"x = 0b2\n", 1, "invalid digit '2' in binary literal"},
      {"x = 1_\n", 1, "invalid decimal literal"},
      {"x = 1abc\n", 1, "invalid decimal literal"},
      {"del f()\n", 1, "cannot delete function call"},
      {"del 1\n", 1, "cannot delete literal"},
      {"from x import a,\n", 1, "trailing comma not allowed without surrounding parentheses"},
      {"(a, b) += 1\n", 1, "'tuple' is an illegal expression for augmented assignment"},
      {"f(x for x in y, 1)\n", 1, "Generator expression must be parenthesized"},
      {"def f(a=1, b): pass\n", 1, "parameter without a default follows parameter with a default"},
      {"def f(*): pass\n", 1, "named arguments must follow bare *"},
      {"b'é'\n", 1, "bytes can only contain ASCII literal characters"},
      {"'a' b'b'\n", 1, "cannot mix bytes and nonbytes literals"},
      {"raise E, V\n", 1, "invalid syntax"},
      {"try:\n    pass\nexcept A, B:\n    pass\n", 3, "multiple exception types must be parenthesized"},
      {"x := 1\n", 1, "invalid syntax"},
      {"﻿x = 1\n", 1, "invalid non-printable character U+FEFF"},
      {"x = €\n", 1, "invalid character '€' (U+20AC)"},
      {"x = �\n", 1, "invalid character '�' (U+FFFD)"},
      {"class C:\n    def f(self):\n        pass\n   x = 1\n", 4, "unindent does not match any outer indentation level"},
      {"f'{}'\n", 1, "f-string: valid expression required before '}'"},
      {"f'{x!z}'\n", 1, "f-string: invalid conversion character 'z': expected 's', 'r', or 'a'"},
      {"with a as f(): pass\n", 1, "cannot assign to function call"},
      {"match x:\n    case 1:\n    pass\n", 3, "expected an indented block after 'case' statement on line 2"},
      {"else:\n    pass\n", 1, "invalid syntax"},
      {"a, b: int\n", 1, "only single target (not tuple) can be annotated"},
      {"x = [1, 2\ny = 3\n", 1, "'[' was never closed"},
      // Refused by CPython, accepted by tree-sitter's error recovery.
      {"def f():\n    if a:\n        x = 1\n    ese:\n        x = 2\n", 4, "invalid syntax"},
      {"ese:\n    x = 2\n", 1, "invalid syntax"},
      {"x: \n    y\n", 1, "invalid syntax"},
      // The second pass's messages, at CPython's lines.
      {"if x\n    pass\n", 1, "expected ':'"},
      {"class C\n    pass\n", 1, "expected ':'"},
      {"def f()\n  pass\n", 1, "expected ':'"},
      {"try:\n  pass\nexcept E\n  pass\n", 3, "expected ':'"},
      {"with open(a) as f\n  pass\n", 1, "expected ':'"},
      {"def f(x):\n\n\n# only a comment\nreturn x\n", 5, "expected an indented block after function definition on line 1"},
      {"foo(a,\n    b\n    c)\n", 2, "invalid syntax. Perhaps you forgot a comma?"},
      {"x = {1: 2, 3 4}\n", 1, "':' expected after dictionary key"},
      {"x = 1 if y\n", 1, "expected 'else' after 'if' expression"},
      {"import a from b\n", 1, "Did you mean to use 'from ... import ...' instead?"},
      {"f() = 1\n", 1, "cannot assign to function call here. Maybe you meant '==' instead of '='?"},
      {"if x = 1:\n    pass\n", 1, "invalid syntax. Maybe you meant '==' or ':=' instead of '='?"},
      {"for f() in y:\n    pass\n", 1, "cannot assign to function call"},
      {"f(**a, *b)\n", 1, "iterable argument unpacking follows keyword argument unpacking"},
      // Reported at the furthest token read, as CPython does.
      {"f(a=1,\n  b,\n  c=2,\n)\n", 4, "positional argument follows keyword argument"},
      {"f'{x!}'\n", 1, "f-string: missing conversion character"},
      {"f'{x'\n", 1, "f-string: expecting '}'"},
      {"f'}'\n", 1, "f-string: single '}' is not allowed"},
      {"s = '\\N{NO SUCH NAME}'\n", 1,
       "(unicode error) 'unicodeescape' codec can't decode bytes in position 0-15: unknown Unicode character name"},
      {"s = 'ab\\N{'\n", 1, "(unicode error) 'unicodeescape' codec can't decode bytes in position 2-4: malformed \\N character escape"},
      {"s = '\\N{}'\n", 1, "(unicode error) 'unicodeescape' codec can't decode bytes in position 0-2: malformed \\N character escape"},
      // The text of an `=` field is decoded too, and refused at the f-string's end.
      {"x = f\"{r'\\x'=}\"\n", 1,
       "(unicode error) 'unicodeescape' codec can't decode bytes in position 2-3: truncated \\xXX escape"},
      {"x = f\"\"\"{r'\\x'=\n}\"\"\"\n", 2,
       "(unicode error) 'unicodeescape' codec can't decode bytes in position 2-3: truncated \\xXX escape"},
      {"x = f\"{r'\\u'=}{'\\x'}\"\n", 1,
       "(unicode error) 'unicodeescape' codec can't decode bytes in position 0-1: truncated \\xXX escape"},
      // Class bases take no bare generator expression.
      {"class C(x for x in y): pass\n", 1, "invalid syntax"},
      {"class C(x\nfor x in y): pass\n", 2, "invalid syntax"},
      {"class C(x for x in y, z): pass\n", 1, "Generator expression must be parenthesized"},
      // After keywords CPython's first pass reads keyword items only: the
      // error stays on the token that is none.
      {"f(a=1, not\n)\n", 1, "invalid syntax"},
      {"f(**a, lambda b,\n)\n", 1, "invalid syntax"},
      {"f(a=1, *b, lambda:\n)\n", 1, "invalid syntax"},
      {"f(a=1,\n*\n)\n", 2, "iterable argument unpacking follows keyword argument unpacking"},
      {"f(\n**a,\n*b)\n", 3, "iterable argument unpacking follows keyword argument unpacking"},
      {"f(a=1, *b=2)\n", 1, "cannot assign to iterable argument unpacking"},
      {"f(\n**b=2)\n", 2, "cannot assign to keyword argument unpacking"},
      {"f(a=1, x for y in\n)\n", 2, "positional argument follows keyword argument"},
      {"f(a=1, x for y in z if\n)\n", 1, "Generator expression must be parenthesized"},
      {"(lambda a, b=\n)\n", 1, "expected default value expression"},
      // Every item of a tuple that starts an invalid statement is checked.
      {"+a, b = c\n", 1, "invalid syntax. Maybe you meant '==' or ':=' instead of '='?"},
      {"a, +b = c\n", 1, "cannot assign to expression here. Maybe you meant '==' instead of '='?"},
      {"a, b c = 1\n", 1, "invalid syntax. Maybe you meant '==' or ':=' instead of '='?"},
      // A lambda body read before without the checks is not checked again.
      {"lambda: c lambda: d lambda: print x\n", 1, "invalid syntax"},
      {"x = lambda b=: 1\n", 1, "invalid syntax"},
      // A tokenizer error further on wins over a syntax error...
      {"a = 1\nx = = 2\ny = \"abc\n", 3, "unterminated string literal (detected at line 3)"},
      // ... an unclosed bracket only when it opened before the error's line.
      {"x = (1 2\n", 1, "'(' was never closed"},
      {"x = (1,\n2\ny = 3 4\n", 1, "'(' was never closed"},
      // ... and an indentation error never.
      {"x = = 1\nif y:\n    a\n  b\n", 1, "invalid syntax"},
  };
  for (const Case& c : cases) {
    auto r = pyast::parse(c.src);
    ASSERT_FALSE(r.ok()) << c.src;
    EXPECT_EQ(r.error->msg, c.msg) << c.src;
    EXPECT_EQ(r.error->line, c.line) << c.src;
  }
}

TEST(PyAstSyntax, AcceptsWhatCPythonAccepts) {
  const char* cases[] = {
      "print >>f\n",
      "match = 1\ntype = 2\ncase = 3\n_ = match\n",
      "x = 1if y else 2\n",
      "x = 0_0 + 00\n",
      "f\"{x['a']}\"\n",
      "f'{3!s  }'\n",
      "f'{x:{w}.{p}}'\n",
      "x = \"\"\"a\n\\\n'b'\n\"\"\"\n",
      "if x:\n    pass\n\n\n# trailing\n",
      "x = [\n  1,\n 2,\n]\n",
      "def f():\n    return (\n1)\n",
      "x = 1 \\\n  + 2\n",
      "a = b = [1] * 3\n",
      "\fx = 1\n",
      "x = 1;\n",
      "@a.b(c)\nclass C: pass\n",
      "print(*a, sep='')\n",
      "x = (*a,)\n",
      "a[*b] = 1\n",
      "def f(**k): pass\n",
      "try:\n    pass\nexcept* E:\n    pass\n",
      "x = '''\n\tmixed\n        indent\n'''\n",
      "if x:\n\tif y:\n\t\tpass\n",
      "nonlocal_ = 1\n",
      "x = not a\n",
      "f(a)(b)(c)\n",
      "x = {}\ny = {1}\n",
      "x = ...\n",
      "x = -0j\n",
      "r'\\d'\n",
      "rb'\\x'\n",
      "Rb'x'\n",
      "u'x'\n",
      "f'{{}}'\n",
      "class C((x for x in y)): pass\n",
      "f(a=1, *b, **c)\n",
  };
  for (const char* src : cases) {
    auto r = pyast::parse(src);
    EXPECT_TRUE(r.ok()) << src << " -> " << (r.error ? r.error->msg : "");
  }
}

TEST(PyAstSyntax, RefusesPython2FormsAndGrammarGaps) {
  // Refused as CPython refuses them; the wording may differ from CPython's.
  for (const char* src : {"try:\n    pass\n", "print 'a' % b\n", "exec code in ns\n", "ub'x'\n",
                          "def f((a, b)): pass\n", "x = 1 if y\n", "import a.b as\n"}) {
    auto r = pyast::parse(src);
    EXPECT_FALSE(r.ok()) << src;
  }
}

TEST(PyAstSyntax, NulBytesAreRefusedWithoutLine) {
  auto r = pyast::parse(std::string("x = 1\n\0y\n", 9));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->line, 0);
  EXPECT_EQ(r.error->msg, "source code string cannot contain null bytes");
}

TEST(PyAstSyntax, EmptyAndCommentOnlySourcesGiveAnEmptyModule) {
  for (const char* src : {"", "# only a comment\n\n", "\n\n   \n"}) {
    auto r = pyast::parse(src);
    ASSERT_TRUE(r.ok()) << src;
    EXPECT_EQ(pyast::dump(r.tree->root()), "Module(body=[], type_ignores=[])");
  }
}

TEST(PyAstDeep, LongChainsAreBuiltAndWalkedWithoutRecursion) {
  // 100,000 additions and 100,000 attribute accesses: both deeper than any
  // call stack would take if the builder or the walk recursed.
  std::string plus = "x = 1";
  std::string attr = "y = a";
  for (int i = 0; i < 100000; ++i) {
    plus += "+1";
    attr += ".b";
  }
  for (const std::string& src : {plus + "\n", attr + "\n"}) {
    auto r = pyast::parse(src);
    ASSERT_TRUE(r.ok());
    size_t nodes = 0;
    pyast::walk(r.tree->root(), [&](const pyast::Node&) {
      ++nodes;
      return true;
    });
    EXPECT_GT(nodes, 100000u);
    EXPECT_FALSE(pyast::dump(r.tree->root()).empty());
  }
}

TEST(PyAstDeep, ChainsWithoutBracketsAreBuiltWithoutRecursion) {
  // Unary operators, powers, `not`, conditional expressions and lambdas
  // nest without brackets; 30,000 deep would overflow a recursive parser.
  const size_t n = 30000;
  std::string minus(n, '-'), power = "a", nots, ifs, lambdas;
  for (size_t i = 0; i < n; ++i) {
    power += "**-a";
    nots += "not ";
    ifs += "a if b else ";
    lambdas += "lambda: ";
  }
  for (const std::string& src : {minus + "1\n", power + "\n", nots + "x\n", ifs + "c\n", lambdas + "0\n"}) {
    auto r = pyast::parse(src);
    ASSERT_TRUE(r.ok()) << src.substr(0, 20);
    size_t nodes = 0;
    pyast::walk(r.tree->root(), [&](const pyast::Node&) {
      ++nodes;
      return true;
    });
    EXPECT_GT(nodes, n);
  }
}

TEST(PyAstDeep, DeepBracketsWithAnErrorInsideAreReportedWithoutOverflow) {
  // 199 levels (within CPython's limit) with faults at the bottom: the
  // second pass re-reads all of it with its extra checks.
  for (const char* inner : {"1 2", "a b = c", "x for x in", "f(**k, *a)", "lambda:"}) {
    for (const char* open : {"(", "[", "{"}) {
      std::string src = "x = ";
      for (int i = 0; i < 199; ++i) src += open;
      src += inner;
      std::string close = std::string(open) == "(" ? ")" : std::string(open) == "[" ? "]" : "}";
      for (int i = 0; i < 199; ++i) src += close;
      auto r = pyast::parse(src + "\n");
      ASSERT_FALSE(r.ok()) << open << inner;
      EXPECT_EQ(r.error->line, 1);
    }
  }
  // Found by fuzzing: names before unclosed subscripts of displays made the
  // second pass re-read each level twice (2^60 here, were it still so).
  std::string names = "__ ";
  for (int i = 0; i < 60; ++i) names += "e[{";
  auto r = pyast::parse(names + "e 2^\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->line, 1);
}

TEST(PyAstDeep, DeepBracketsAndIndentationAreRefusedLikeCPython) {
  std::string parens = "x = " + std::string(300, '(') + "1" + std::string(300, ')') + "\n";
  auto r = pyast::parse(parens);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->msg, "too many nested parentheses");
  EXPECT_EQ(r.error->line, 1);

  std::string nested;
  for (int i = 0; i < 101; ++i) nested += std::string(static_cast<size_t>(i), ' ') + "if x:\n";
  nested += std::string(101, ' ') + "pass\n";
  r = pyast::parse(nested);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->msg, "too many levels of indentation");
  EXPECT_EQ(r.error->line, 101);
}

// \N{...} takes what CPython 3.12's does: names and name aliases in any case,
// algorithmic names only as the standard spells them, no named sequences.
TEST(PyAstStrings, CharacterNamesAsCPythonTakesThem) {
  struct Case {
    const char* name;
    char32_t cp;  // 0: refused
  };
  const Case cases[] = {
      {"FORM FEED", 0x0C},                      // control alias
      {"character tabulation", 0x09},           // control alias, lower case
      {"NBSP", 0xA0},                           // abbreviation
      {"VS256", 0xE01EF},                       // abbreviation beyond the BMP
      {"byte order mark", 0xFEFF},              // alternate
      {"PADDING CHARACTER", 0x80},              // figment
      {"LATIN CAPITAL LETTER GHA", 0x1A2},      // correction
      {"LATIN CAPITAL LETTER OI", 0x1A2},       // the name it corrects
      {"latin small letter a", 0x61},
      {"cjk compatibility ideograph-f900", 0xF900},  // listed names, any case
      {"tangut component-001", 0x18800},
      {"nushu character-1b170", 0x1B170},
      {"CJK UNIFIED IDEOGRAPH-4E00", 0x4E00},
      {"CJK UNIFIED IDEOGRAPH-04E00", 0x4E00},  // five digits
      {"CJK UNIFIED IDEOGRAPH-2B739", 0x2B739},
      {"CJK UNIFIED IDEOGRAPH-323AF", 0x323AF},
      {"HANGUL SYLLABLE GA", 0xAC00},
      {"HANGUL SYLLABLE GGA", 0xAE4C},
      {"cjk unified ideograph-4e00", 0},
      {"CJK UNIFIED IDEOGRAPH-4e00", 0},
      {"CJK UNIFIED IDEOGRAPH-020000", 0},
      {"CJK UNIFIED IDEOGRAPH-4E0", 0},
      {"CJK UNIFIED IDEOGRAPH-2B73A", 0},  // between two ranges
      {"CJK UNIFIED IDEOGRAPH-2EBF0", 0},  // Unicode 15.1
      {"hangul syllable ga", 0},
      {"HANGUL SYLLABLE ga", 0},
      {"HANGUL SYLLABLE GAX", 0},
      {"TANGUT IDEOGRAPH-17000", 0},
      {"CJK COMPATIBILITY IDEOGRAPH-0F900", 0},
      {"LATIN CAPITAL LETTER A WITH MACRON AND GRAVE", 0},  // named sequence
      {"LATIN  SMALL LETTER A", 0},
      {"LATIN SMALL LETTER \xc5\xbf", 0},  // U+017F upper-cases to S, not in ASCII
      {"<control-0000>", 0},
  };
  for (const Case& c : cases) {
    std::string got = dump_of(std::string("x = '\\N{") + c.name + "}'\n");
    if (c.cp == 0) {
      EXPECT_NE(got.find("unknown Unicode character name"), std::string::npos) << c.name << " -> " << got;
      continue;
    }
    char esc[16];
    std::snprintf(esc, sizeof esc, "\\U%08X", static_cast<unsigned>(c.cp));
    EXPECT_EQ(got, dump_of(std::string("x = '") + esc + "'\n")) << c.name;
  }
}

// The alias table and ICU's names must be of CPython 3.12's Unicode version.
TEST(PyAstStrings, CharacterNameDataIsUnicode15) {
  EXPECT_EQ(std::string(U_UNICODE_VERSION), "15.0");
  EXPECT_EQ(tv::loopsniff::pyast::name_aliases::kUnicodeVersion, "15.0.0");
}

// Names in a row make CPython's second pass nest one read in the other until
// its parser stack runs out (a MemoryError, no line): ours stops there too.
// Conditional expressions and lambdas in a row do not nest (a shared memo).
TEST(PyAstDeep, NamesInARowStopAtCPythonsParserStack) {
  auto row = [](const char* item, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += std::string(item) + std::to_string(i) + ' ';
    return s + "\n";
  };
  struct Case {
    std::string src;
    int line;
    const char* msg;
  };
  const char* overflow = "Parser stack overflowed - Python source too complex to parse";
  const Case cases[] = {
      {"x = " + row("a", 1000), 1, "invalid syntax"},
      {"x = " + row("a", 1493), 0, overflow},
      {row("a", 100000), 0, overflow},
      {row("match a", 800), 0, overflow},
      {row("a if b else c", 5000), 1, "invalid syntax"},
      {row("lambda: a", 5000), 1, "invalid syntax"},
  };
  for (const Case& c : cases) {
    auto r = pyast::parse(c.src);
    ASSERT_FALSE(r.ok()) << c.src.substr(0, 40);
    EXPECT_EQ(r.error->line, c.line) << c.src.substr(0, 40);
    EXPECT_EQ(r.error->msg, c.msg) << c.src.substr(0, 40);
  }
}

TEST(PyAstTree, IdentifiersAreNfkcNormalised) {
  auto r = pyast::parse("\xef\xac\x81 = \xe2\x84\x8c\n");  // U+FB01 = U+210C
  ASSERT_TRUE(r.ok());
  const pyast::Node* assign = r.tree->root().list("body")[0];
  EXPECT_EQ(assign->list("targets")[0]->ident("id"), "fi");
  EXPECT_EQ(assign->child("value")->ident("id"), "H");
  EXPECT_EQ(pyast::nfkc("\xef\xac\x81"), "fi");
}

}  // namespace
