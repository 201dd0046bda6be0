// Test double of the page bridge: `invoke` answers through `calls.answer`.
export const calls = { log: [], answer: async () => null };
export function invoke(command, args) {
  calls.log.push([command, args]);
  return calls.answer(command, args);
}
