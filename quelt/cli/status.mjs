// Exit statuses of `quelt`, and the error a command throws to stop with a
// message on standard error.

export const EXIT = Object.freeze({
  ok: 0,
  // The program did not compile, was refused, or failed while running.
  programFault: 1,
  // The command line, a file or a plain-JSON input was not usable.
  usage: 2,
  // The CLI itself failed (a fault of quelt, not of the program).
  internal: 70,
});

// A usage or input error: `message` goes to standard error as one line.
export class CliError extends Error {
  constructor(message, status = EXIT.usage) {
    super(message);
    this.name = "CliError";
    this.status = status;
  }
}

export function usageError(message) {
  throw new CliError(message, EXIT.usage);
}
