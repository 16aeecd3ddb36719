// The text of a failure as the bridge or a library gives it (an Error, a string, nothing).
export const errorText = (e: unknown) => (e instanceof Error ? e.message : e === undefined || e === null ? "" : String(e));
