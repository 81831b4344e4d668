/* A small freestanding R5900 program: the built-in example that cindral
 * recompiles. It exercises calls, loops, a switch, 64-bit and multiply/divide
 * arithmetic, and memory access. */

typedef unsigned int u32;
typedef unsigned long long u64;

static volatile u32 results[16];

__attribute__((noinline)) static u32 fib(u32 n)
{
    u32 a = 0, b = 1;
    for (u32 i = 0; i < n; ++i) {
        u32 t = a + b;
        a = b;
        b = t;
    }
    return a;
}

__attribute__((noinline)) static u32 classify(u32 v)
{
    switch (v & 7) {
    case 0: return v * 3;
    case 1: return v / 3;
    case 2: return v ^ 0x5a5a;
    case 3: return v << 4;
    case 4: return v >> 2;
    case 5: return v % 7;
    case 6: return ~v;
    default: return v + 100;
    }
}

__attribute__((noinline)) static u64 mix64(u64 x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    return x;
}

int main(void)
{
    for (u32 i = 0; i < 8; ++i)
        results[i] = classify(fib(i + 10));
    u64 h = mix64(((u64)results[0] << 32) | results[1]);
    results[8] = (u32)h;
    results[9] = (u32)(h >> 32);
    return (int)results[8];
}

void _start(void)
{
    main();
    for (;;) {
    }
}
