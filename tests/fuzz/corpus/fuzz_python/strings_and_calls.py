sep = "\N{FORM FEED}\N{nbsp}\N{BOM}\N{CJK UNIFIED IDEOGRAPH-04E00}\N{HANGUL SYLLABLE GGA}"
bad = "\N{cjk unified ideograph-4e00}"
label = U"x" u"y"
dbg = f"{'\n'=}{r'\d'=!r:>{w=}}"
raw = rf"{'\t'=}"


class C(x for x in y): pass


def f(items):
    for i in items:
        g(a=1, *i, **kw)
        g(a=1, not
        )
