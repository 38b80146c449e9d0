// The run's own pseudo-random numbers, 0-32767, seeded once per run from the calendar clock,
// and the picks "random in 0..N" that the slide step makes with them.
#pragma once

void random_seed(unsigned seed);
int random_next();     // 0-32767
int random_in(int n);  // random_next() * n / 32767, truncating: n itself only for 32767

// For tests: values random_next hands out, in order, before the generator's own. Seeding does
// not drop them; random_clear_injected does.
void random_inject(int r);
void random_clear_injected();
int random_injected_left();
