// API keys: kept in the credential store under one service, held in memory per window, and
// reloaded in every window when one of them changes a key.
import { emit, listen } from "../../frame/bridge";
import { secretsDelete, secretsGet, secretsGetAll, secretsSet } from "../../frame/calls";
import { create } from "zustand";

import type { CustomEndpoint } from "../../prefs/store";
import { AI_SERVICE, KEYED_PROVIDERS, PROVIDER_IDS, customEndpointAccount, providerRow, takesKey, type ProviderId } from "./table";

export const KEYS_CHANGED = "vorn://ai-keys-changed";

export type ApiKeys = Record<ProviderId, string | null>;

export const noKeys = (): ApiKeys => Object.fromEntries(PROVIDER_IDS.map((id) => [id, null])) as ApiKeys;

export interface KeysState {
  apiKeys: ApiKeys;
  customEndpointKeys: Record<string, string | null>;
  // The provider keys have been read once.
  loaded: boolean;
}

export const useAiKeys = create<KeysState>(() => ({ apiKeys: noKeys(), customEndpointKeys: {}, loaded: false }));

const present = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);

// Reads the given accounts at once, else one by one; a failure reads as absent.
async function readAccounts(accounts: string[]): Promise<(string | null)[]> {
  try {
    const all = await secretsGetAll(AI_SERVICE, accounts);
    if (Array.isArray(all)) return accounts.map((_, i) => present(all[i]));
  } catch {
    // fall through to single reads
  }
  return Promise.all(accounts.map((a) => secretsGet(AI_SERVICE, a).then(present, () => null)));
}

export async function loadProviderKeys(): Promise<ApiKeys> {
  const values = await readAccounts(KEYED_PROVIDERS.map((p) => providerRow(p).account));
  const keys = noKeys();
  KEYED_PROVIDERS.forEach((p, i) => (keys[p] = values[i] ?? null));
  return keys;
}

export async function loadCustomEndpointKeys(endpoints: readonly CustomEndpoint[]): Promise<Record<string, string | null>> {
  if (endpoints.length === 0) return {};
  const values = await readAccounts(endpoints.map((e) => customEndpointAccount(e.id)));
  return Object.fromEntries(endpoints.map((e, i) => [e.id, values[i] ?? null]));
}

// Loads every key into this window's state.
export async function reloadKeys(endpoints: readonly CustomEndpoint[]): Promise<void> {
  const [apiKeys, customEndpointKeys] = await Promise.all([loadProviderKeys(), loadCustomEndpointKeys(endpoints)]);
  useAiKeys.setState({ apiKeys, customEndpointKeys, loaded: true });
}

function checkedKey(key: string): string {
  const k = key.trim();
  if (k === "") throw new Error("API key is empty");
  return k;
}

export async function saveProviderKey(provider: ProviderId, key: string): Promise<void> {
  const k = checkedKey(key);
  if (!takesKey(provider)) throw new Error(`${provider} does not use an API key`);
  await secretsSet(AI_SERVICE, providerRow(provider).account, k);
  useAiKeys.setState((s) => ({ apiKeys: { ...s.apiKeys, [provider]: k } }));
  announce();
}

export async function saveCustomEndpointKey(endpointId: string, key: string): Promise<void> {
  const k = checkedKey(key);
  await secretsSet(AI_SERVICE, customEndpointAccount(endpointId), k);
  useAiKeys.setState((s) => ({ customEndpointKeys: { ...s.customEndpointKeys, [endpointId]: k } }));
  announce();
}

// A delete that fails leaves the key in the store: the state is read back from the store, so it
// shows what is really there, and the failure goes to the caller to be shown.
async function deleteAccount(account: string, forget: () => void, endpoints: readonly CustomEndpoint[]): Promise<void> {
  try {
    await secretsDelete(AI_SERVICE, account);
  } catch (e) {
    await reloadKeys(endpoints).catch(() => {});
    throw e instanceof Error ? e : new Error(String(e));
  }
  forget();
  announce();
}

export function deleteProviderKey(provider: ProviderId, endpoints: readonly CustomEndpoint[] = []): Promise<void> {
  return deleteAccount(
    providerRow(provider).account,
    () => useAiKeys.setState((s) => ({ apiKeys: { ...s.apiKeys, [provider]: null } })),
    endpoints,
  );
}

export function deleteCustomEndpointKey(endpointId: string, endpoints: readonly CustomEndpoint[] = []): Promise<void> {
  return deleteAccount(
    customEndpointAccount(endpointId),
    () => useAiKeys.setState((s) => ({ customEndpointKeys: { ...s.customEndpointKeys, [endpointId]: null } })),
    endpoints,
  );
}

// Tells every window (this one included) to read its keys again; the key operations do it
// after every change.
export const announceKeysChanged = () => emit(KEYS_CHANGED);
const announce = () => void announceKeysChanged().catch((e) => console.error("[vorn] key change not announced:", e));

// Reloads this window's keys whenever any window changed one; answers the undo.
export function followKeyChanges(endpoints: () => readonly CustomEndpoint[]): () => void {
  let off: (() => void) | null = null;
  let ended = false;
  listen(KEYS_CHANGED, () => void reloadKeys(endpoints()).catch((e) => console.error("[vorn] keys not reloaded:", e))).then(
    (u) => (ended ? u() : (off = u)),
    (e) => console.error("[vorn] key changes not followed:", e),
  );
  return () => {
    ended = true;
    off?.();
  };
}

// Some provider that takes a key has one.
export const isConnected = (keys: ApiKeys) => KEYED_PROVIDERS.some((p) => !!keys[p]);
