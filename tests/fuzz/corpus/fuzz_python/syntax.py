class C(Base, metaclass=M):
    @decorator(arg)
    def f(self, /, a, *args, b=1, **kw) -> "T":
        match a:
            case [1, *rest] if rest:
                pass
            case {"k": v, **others}:
                return v
        try:
            x = yield from g()
        except* ValueError as e:
            raise
        finally:
            del x
        return (a := 1), b'\x00', rb"\d", 1_000j, 0x_ff, 1e-3, ...
    global g; nonlocal_ = not None
print(*[i async for i in y], sep='\t')
cause c
