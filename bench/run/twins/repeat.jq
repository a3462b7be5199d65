# Twin of programs/repeat: six running sums over the indexes 0 to 4095.
def step($i): . + $i;
def repeats: reduce range(4096) as $i (.; step($i));
{f: (0 | repeats | repeats | repeats | repeats | repeats | repeats)}
