// One handle over a store's separate parts, for the tests that drive a sequence across them: a name
// given in `named` answers that part, any other name goes to the one part that has it (reading,
// calling with the part as `this`, or writing it). The parts themselves stay apart.
export function joinedParts<T extends object>(parts: readonly object[], named: Record<string, object> = {}): T {
  const owner = (key: PropertyKey) => parts.find((part) => key in part);
  return new Proxy({} as T, {
    get(_, key) {
      if (typeof key === 'string' && Object.hasOwn(named, key)) return named[key];
      const part = owner(key);
      if (part === undefined) return undefined;
      const value: unknown = Reflect.get(part, key, part);
      return typeof value === 'function' ? value.bind(part) : value;
    },
    set(_, key, value) {
      const part = owner(key);
      return part !== undefined && Reflect.set(part, key, value, part);
    },
    has: (_, key) => (typeof key === 'string' && Object.hasOwn(named, key)) || owner(key) !== undefined,
  });
}
