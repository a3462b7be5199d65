# Twin of programs/arith: the mixing function iterated 4096 times from 1, then
# 860 more times (remainder keeps the dividend's sign in jq and gojq alike).
def mix($i): (. * 7 + $i * 3 - (. - $i) * 2 + 11 - $i) % 1000003;
def iterate($times): reduce range($times) as $i (.; mix($i));
{b: (1 | iterate(4096) | iterate(860))}
