# Twin of programs/fold: three folds of s + x * 2 - 1 over the input Ints.
def acc($x): . + $x * 2 - 1;
.xs as $xs
| def fold: reduce $xs[] as $x (.; acc($x));
{c: (0 | fold | fold | fold)}
