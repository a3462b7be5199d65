// The developer CLI's unit: reads the command line that the `quelt`
// executable published, runs one command and reports the exit status.
import { main } from "./cli/main.mjs";

await main(globalThis.__queltCliArgs);
