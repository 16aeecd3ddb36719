// The history client of the input bar and the palette's history mode: every failure is quiet.
import { historyCommands, historyList, historyRecord, historySuggest } from "../frame/calls";

export const history = {
  suggest: (line: string): Promise<string | null> => historySuggest(line).catch(() => null),
  commands: (prefix: string, limit = 50): Promise<string[]> => historyCommands(prefix, limit).catch(() => []),
  list: (query: string, limit = 200): Promise<string[]> => historyList(query, limit).catch(() => []),
  record: (command: string): void => void historyRecord(command).catch(() => undefined),
};
