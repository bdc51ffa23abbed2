// One table of the constants the rules share. Times are milliseconds unless
// the name says minutes. Members that no rule here reads belong to screens
// (room editor, app locks, shared rooms) and are kept so they tune from here.
export const tuning = deepFreeze({
  dayBoundaryHour: 4,
  wallet: {
    startingCoins: 100,
  },
  rewards: {
    habitComplete: 10,
    habitDailyCoinCap: 80,
    allHabitsBonus: 15,
    allHabitsMinScheduled: 2,
    focusPerMinute: 1,
    focusMinMinutes: 1,
    focusDayBonus: 10,
    focusDayBonusAtMinutes: 10,
    focusDailyCoinCap: 120,
    floorBribes: [17, 11, 7],
  },
  habits: {
    maxActive: 8,
    nameMaxLength: 24,
    heatmapWeeks: 4,
    watchLateDays: 2,
  },
  focus: {
    customMinMinutes: 5,
    customMaxMinutes: 120,
    customStepMinutes: 5,
    defaultMinutes: 25,
    wanderThresholdMs: 60000,
    intentMaxLength: 40,
    pauseMaxMs: 600000,
    widgetGraceMs: 3000,
    historyMaxEntries: 500,
  },
  pomodoro: {
    rounds: 4,
    defaultRoundMinutes: 25,
    roundMinMinutes: 15,
    roundMaxMinutes: 60,
    shortRestMinutes: 5,
    longRoundRestMinutes: 10,
    longRoundFromMinutes: 40,
    readyMaxMs: 600000,
  },
  together: {
    waitAloneMs: 600000,
    leftGraceMs: 5000,
  },
  lock: {
    goalMinMinutes: 15,
    goalMaxMinutes: 720,
    goalPresetMinutes: [30, 60, 120, 180],
    beansPerHour: 10,
    overtimeBeansPerHour: 15,
    overtimeFromMinutes: 60,
    goalBonus: { underHour: 5, atHour: 15, perExtraHour: 5, max: 30 },
    dailyCoinCap: 120,
    historyDays: 60,
  },
  cat: {
    nameMaxLength: 12,
    defaultName: "Mochi",
    energy: {
      max: 100,
      perHourClosed: 6,
      perFiveMinuteSleep: 20,
      perAwakeMinute: -1,
      sleepyBelow: 30,
      playfulAbove: 60,
    },
    affection: {
      max: 100,
      floor: 20,
      perPet: 2,
      perActiveDay: 10,
      perPropPlaced: 3,
      perDayAway: -5,
      lonelyBelow: 30,
      playfulAbove: 50,
    },
    curiousWindowMs: 600000,
    walkSpeedPxPerSec: 120,
    arriveDelayMs: 700,
    arriveDelayJitterMs: 200,
    shooQuietMs: 900000,
    interruptionCooldownMs: 600000,
  },
  room: {
    canvasWidth: 1000,
    canvasHeight: 1250,
    wallBottom: 780,
    baseboardBottom: 800,
    floorCols: 12,
    floorRows: 6,
    wallCols: 12,
    wallRows: 4,
    maxFloorProps: 24,
    maxWallProps: 12,
    cropSafeY: 120,
    ctaLaneY: 1130,
    undoDepth: 10,
  },
} as const);

// The table is shared by every screen; freezing it keeps one screen from
// retuning another by accident.
function deepFreeze<T extends object>(value: T): T {
  for (const member of Object.values(value)) {
    if (typeof member === "object" && member !== null) deepFreeze(member);
  }
  return Object.freeze(value);
}
